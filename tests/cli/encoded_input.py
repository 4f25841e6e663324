"""FLAC, Ogg Vorbis and Ogg Opus inputs, encoded by the build machine's libsndfile.

The same library the Linux build links writes them, so a test of another
build's reading (the Windows one, under wine) gets files made independently of
the library it tests.

usage: write_encoded(path, samples, rate, FLAC_16)   # samples: 16-bit mono values
"""
import ctypes
import ctypes.util

# Major format | subtype, as the library's header numbers them.
FLAC_16 = 0x170000 | 0x0002
OGG_VORBIS = 0x200000 | 0x0060
OGG_OPUS = 0x200000 | 0x0064

_WRITE = 0x20


class _Info(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def _library():
    name = ctypes.util.find_library("sndfile")
    if not name:
        raise RuntimeError("no libsndfile on this machine (libsndfile1-dev brings it)")
    library = ctypes.CDLL(name)
    library.sf_open.restype = ctypes.c_void_p
    library.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_Info)]
    library.sf_write_short.restype = ctypes.c_int64
    library.sf_write_short.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_short), ctypes.c_int64]
    library.sf_close.restype = ctypes.c_int
    library.sf_close.argtypes = [ctypes.c_void_p]
    library.sf_strerror.restype = ctypes.c_char_p
    library.sf_strerror.argtypes = [ctypes.c_void_p]
    return library


def write_encoded(path, samples, rate, encoding):
    """A mono file of samples at rate in encoding (FLAC_16, OGG_VORBIS, OGG_OPUS)."""
    library = _library()
    info = _Info(samplerate=rate, channels=1, format=encoding)
    file = library.sf_open(path.encode(), _WRITE, ctypes.byref(info))
    if not file:
        raise RuntimeError("libsndfile cannot write %s: %s" % (path, library.sf_strerror(None).decode()))
    data = (ctypes.c_short * len(samples))(*samples)
    written = library.sf_write_short(file, data, len(samples))
    # The encoders write their last pages on the close.
    if library.sf_close(file) != 0 or written != len(samples):
        raise RuntimeError("libsndfile wrote %d of the %d samples of %s, or failed to close it"
                           % (written, len(samples), path))
