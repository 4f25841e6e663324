#!/usr/bin/env python3
"""The signal fed to a recorder that is then killed, and what its file must hold.

  killed_recording.py signal RAW        writes 20 s of loud tone and noise as raw
                                        s16le/mono/44100, the stack's feed format
  killed_recording.py check WAV RAW     checks the recording left by the killed
                                        recorder against the fed signal

A recorder killed in the middle of a recording never closes its file, so only
what it brought up to date on the way is there: the header must describe all
but less than a second of the data on disk, Python's wave module and libsndfile
must both read what it describes, and that must be the fed signal as stored,
trunc(0.8 x sample), at the file's rate (every other sample at 22050 Hz). The
noise differs everywhere, so the first samples of the recording find its place
in the signal. Exits 1 with what is wrong.
"""
import ctypes
import ctypes.util
import math
import random
import struct
import sys
import wave

RATE = 44100
HEADER_BYTES = 46
LOCATING_SAMPLES = 48
# Enough for the size fields to have been brought up to date a few times.
FED_SECONDS = 20
LEAST_DESCRIBED_SECONDS = 2


def make_signal():
    noise = random.Random(9)
    return [round(25000 * math.sin(2 * math.pi * 441 * i / RATE)) + noise.randint(-512, 511)
            for i in range(FED_SECONDS * RATE)]


def samples_of(data):
    return list(struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2]))


def pack(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def frames_read_by_wave_module(path):
    try:
        with wave.open(path, "rb") as recording:
            return recording.getnframes()
    except (wave.Error, EOFError) as error:
        return "nothing (%s)" % error


class SoundFileInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def frames_read_by_libsndfile(path):
    sndfile = ctypes.CDLL(ctypes.util.find_library("sndfile"))
    sndfile.sf_open.restype = ctypes.c_void_p
    sndfile.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SoundFileInfo)]
    sndfile.sf_close.argtypes = [ctypes.c_void_p]
    sndfile.sf_strerror.restype = ctypes.c_char_p
    sndfile.sf_strerror.argtypes = [ctypes.c_void_p]
    info = SoundFileInfo()
    handle = sndfile.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
    if not handle:
        return "nothing (%s)" % sndfile.sf_strerror(None).decode()
    sndfile.sf_close(handle)
    return info.frames


def place_in(signal, described):
    """Where described starts in signal, or None; matched on whole samples only."""
    wanted = pack(described[:LOCATING_SAMPLES])
    haystack = pack(signal)
    found = haystack.find(wanted)
    while found >= 0 and found % 2:
        found = haystack.find(wanted, found + 1)
    return None if found < 0 else found // 2


def problems_of(path, fed):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER_BYTES or data[0:4] != b"RIFF" or data[8:12] != b"WAVE" or data[38:42] != b"data":
        return ["not a recording's 46-byte header: %r" % data[:HEADER_BYTES]]
    riff_size, = struct.unpack_from("<I", data, 4)
    rate, bytes_per_second = struct.unpack_from("<II", data, 24)
    data_size, = struct.unpack_from("<I", data, 42)
    on_disk = len(data) - HEADER_BYTES
    problems = []
    if riff_size != data_size + HEADER_BYTES - 8:
        problems.append("RIFF size %d does not go with data size %d" % (riff_size, data_size))
    if data_size > on_disk:
        problems.append("data size %d is past the %d bytes on disk" % (data_size, on_disk))
    if on_disk - data_size >= bytes_per_second:
        problems.append("%d of the %d bytes on disk are undescribed, more than the last second"
                        % (on_disk - data_size, on_disk))
    if data_size < LEAST_DESCRIBED_SECONDS * bytes_per_second:
        problems.append("only %d bytes described, less than the %d s recorded before the kill"
                        % (data_size, LEAST_DESCRIBED_SECONDS))
    for reader, frames in (("the wave module", frames_read_by_wave_module(path)),
                           ("libsndfile", frames_read_by_libsndfile(path))):
        if frames != data_size // 2:
            problems.append("%s reads %s frames, the header describes %d" % (reader, frames, data_size // 2))

    # Recorded from the pre-record's silence on: located by the first sound.
    described = samples_of(data[HEADER_BYTES:HEADER_BYTES + min(data_size, on_disk)])
    silence = next((i for i, sample in enumerate(described) if sample != 0), len(described))
    sound = described[silence:]
    if not sound:
        return problems + ["no sound was described"]
    stored = [int(0.8 * sample) for sample in fed]
    stride = RATE // rate if rate in (RATE, RATE // 2) else 0
    if not stride:
        return problems + ["a rate of %d Hz" % rate]
    for phase in range(stride):
        kept = stored[phase::stride]
        start = place_in(kept, sound)
        if start is not None:
            break
    else:
        return problems + ["the %d samples after %d of silence are nowhere in the fed signal"
                           % (len(sound), silence)]
    for k, sample in enumerate(sound):
        if start + k >= len(kept) or sample != kept[start + k]:
            want = kept[start + k] if start + k < len(kept) else "the signal's end"
            problems.append("sample %d is %d, the fed signal as stored has %s"
                            % (silence + k, sample, want))
            break
    return problems


def summary_of(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER_BYTES:
        return "%d bytes" % len(data)
    rate, = struct.unpack_from("<I", data, 24)
    data_size, = struct.unpack_from("<I", data, 42)
    return "%d Hz, %d bytes of data on disk, %d of them described" % (rate, len(data) - HEADER_BYTES, data_size)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "signal":
        with open(sys.argv[2], "wb") as f:
            f.write(pack(make_signal()))
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        with open(sys.argv[3], "rb") as f:
            fed = samples_of(f.read())
        problems = problems_of(sys.argv[2], fed)
        for problem in problems:
            print("%s: %s" % (sys.argv[2], problem), file=sys.stderr)
        print("%s: %s" % (sys.argv[2], summary_of(sys.argv[2])))
        return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
