#!/usr/bin/env python3
"""vosgrave-cli repair on recordings cut at every length that matters, run as the program.

A recording here is the recorder's own file: the 46-byte header (18-byte "fmt "
chunk, 16-bit mono PCM at 44100 or 22050 Hz), then a ramp of samples that
differ from each other, so a moved or lost byte shows. Each case plants a
file, runs repair on it and checks what a user relies on: the exit status and
the line that says what changed; that no byte but the two size fields changed
and the file kept its length; that Python's wave module (and libsndfile,
where the host has it) then reads every whole sample on disk; and that a
second repair changes nothing. Files that are not such recordings are refused
and left byte for byte as they were. Runs against the Linux build and, under
wine, the Windows one.

usage: repair_recordings.py [--emulator "CMD ARG..."] VOSGRAVE_CLI
"""
import ctypes
import ctypes.util
import os
import struct
import subprocess
import sys
import tempfile
import wave

import tool_runner
from tool_runner import Tool

HEADER_BYTES = 46


def header(rate=44100, riff=0, data=0, channels=1, bits=16, format_bytes=18, extra=0, data_tag=b"data"):
    align = channels * bits // 8
    return (b"RIFF" + struct.pack("<I", riff) + b"WAVE" + b"fmt " + struct.pack("<I", format_bytes)
            + struct.pack("<HHIIHHH", 1, channels, rate, rate * align, align, bits, extra)
            + data_tag + struct.pack("<I", data))


def ramp(byte_count):
    """Sample bytes of a ramp that never repeats within 65536 samples; odd counts end inside a sample."""
    count = (byte_count + 1) // 2
    return struct.pack("<%dh" % count, *[(i * 7 % 65536) - 32768 for i in range(count)])[:byte_count]


def sizes(data):
    return struct.unpack_from("<I", data, 4)[0], struct.unpack_from("<I", data, 42)[0]


def recording(data_on_disk, rate=44100, riff=0, data=0):
    return header(rate, riff, data) + ramp(data_on_disk)


# name, file bytes, (data size, RIFF size) after the repair; None for a file left as it was.
RECORDINGS = [
    ("exactly the header, sizes 0", recording(0), (0, 38)),
    ("one second at 44100 Hz, sizes 0", recording(88200), (88200, 88238)),
    ("one second at 22050 Hz, sizes 0", recording(44100, rate=22050), (44100, 44138)),
    ("one byte of data, sizes 0", recording(1), (0, 39)),
    ("an odd data length, sizes 0", recording(88201), (88200, 88239)),
    ("an even length cut at a block, sizes 0", recording(17640 * 7), (17640 * 7, 17640 * 7 + 38)),
    ("sizes a second behind the data", recording(3 * 88200 + 1000, riff=2 * 88200 + 38, data=2 * 88200),
     (3 * 88200 + 1000, 3 * 88200 + 1038)),
    ("sizes larger than the file", recording(5000, riff=10 ** 9, data=10 ** 9), (5000, 5038)),
    ("sizes past the 32-bit range of a recording", recording(6000, riff=0xffffffff, data=0xffffffff),
     (6000, 6038)),
    ("only the RIFF size wrong", recording(4000, riff=7, data=4000), (4000, 4038)),
    ("only the data size wrong", recording(4000, riff=4038, data=2000), (4000, 4038)),
    ("sizes already right", recording(88200, riff=88238, data=88200), None),
    ("odd data closed with its pad byte", recording(88201, riff=88240, data=88201) + b"\0", None),
    ("an odd length with sizes already right", recording(88201, riff=88239, data=88200), None),
]

NOT_RECORDINGS = [
    ("an empty file", b"", "46-byte header"),
    ("cut after 4 bytes", recording(0)[:4], "46-byte header"),
    ("cut inside the format chunk", recording(0)[:30], "46-byte header"),
    ("cut inside the data size", recording(0)[:44], "46-byte header"),
    ("a text", b"RIFF? no, these are words of a letter, long enough for a header.\n", "RIFF/WAVE"),
    ("the usual 16-byte format chunk", header(format_bytes=16)[:36] + b"data" + struct.pack("<I", 0) + ramp(100),
     "format chunk"),
    ("stereo", header(channels=2) + ramp(100), "16-bit mono PCM"),
    ("8-bit", header(bits=8) + ramp(100), "16-bit mono PCM"),
    ("48000 Hz", header(rate=48000) + ramp(100), "16-bit mono PCM"),
    ("a format record with extra bytes", header(extra=2) + ramp(100), "16-bit mono PCM"),
    ("another chunk before the data", header(data_tag=b"LIST") + ramp(100), "data chunk"),
    ("tags after the data, as an editor adds them",
     recording(1000, riff=1038 + 8 + 26 + 8 + 10, data=1000) + b"LIST" + struct.pack("<I", 25) + b"INFOISFT" + bytes(18)
     + b"id3 " + struct.pack("<I", 10) + bytes(10), "chunks of another program"),
]


def read_by_wave_module(path):
    with wave.open(path, "rb") as w:
        return w.getframerate(), w.readframes(w.getnframes())


def frames_by_libsndfile(path):
    """The frames libsndfile finds in the file; None where the host has no libsndfile."""
    name = ctypes.util.find_library("sndfile")
    if not name:
        return None
    library = ctypes.CDLL(name)

    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                    ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    library.sf_open.restype = ctypes.c_void_p
    library.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
    library.sf_close.argtypes = [ctypes.c_void_p]
    info = Info()
    handle = library.sf_open(path.encode(), 0x10, ctypes.byref(info))
    if not handle:
        return -1
    library.sf_close(handle)
    return info.frames


class Check(tool_runner.Check):
    def __init__(self, tool, scratch):
        super().__init__()
        self.tool = tool
        self.scratch = scratch

    def plant(self, data, name="cut.wav"):
        path = os.path.join(tempfile.mkdtemp(dir=self.scratch), name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def repair(self, *paths):
        return self.tool.run(["repair"] + [self.tool.native(p) for p in paths])


def contents(path):
    with open(path, "rb") as f:
        return f.read()


def recordings_get_the_sizes_of_their_data(check):
    for name, data, expected in RECORDINGS:
        path = check.plant(data)
        run = check.repair(path)
        made = contents(path)
        check.expect(run.returncode == 0, "%s: exit %d: %s" % (name, run.returncode, run.stderr))
        check.expect(len(made) == len(data), "%s: %d bytes became %d" % (name, len(data), len(made)))
        check.expect(made[:4] + made[8:42] + made[46:] == data[:4] + data[8:42] + data[46:],
                     "%s: bytes besides the two sizes changed" % name)
        line = run.stdout.strip()
        check.expect(line.startswith(check.tool.native(path) + ": "), "%s: the line %r does not name the file"
                     % (name, line))
        if expected is None:
            check.expect(made == data, "%s: a right file was written" % name)
            check.expect("nothing changed" in line, "%s: %r does not say that nothing changed" % (name, line))
        else:
            data_size, riff_size = expected
            check.expect(sizes(made) == (riff_size, data_size), "%s: sizes %s, expected RIFF %d, data %d"
                         % (name, sizes(made), riff_size, data_size))
            # Only the fields whose value changed, each from what it was.
            changed = [("data size", sizes(data)[1], data_size), ("RIFF size", sizes(data)[0], riff_size)]
            told = ", ".join("%s %d -> %d" % field for field in changed if field[1] != field[2])
            check.expect(line.startswith("%s: %s (" % (check.tool.native(path), told)),
                         "%s: %r does not say just %r" % (name, line, told))
        data_size = sizes(made)[1]
        try:
            rate, frames = read_by_wave_module(path)
            check.expect(rate == struct.unpack_from("<I", data, 24)[0], "%s: read at %d Hz" % (name, rate))
            check.expect(frames == data[46:46 + data_size - data_size % 2],
                         "%s: the wave module reads %d bytes of samples, not the %d on disk"
                         % (name, len(frames), data_size - data_size % 2))
        except (wave.Error, EOFError) as error:
            check.problems.append("%s: the wave module cannot read it: %s" % (name, error))
        frames = frames_by_libsndfile(path)
        check.expect(frames in (None, data_size // 2), "%s: libsndfile finds %s frames, not %d"
                     % (name, frames, data_size // 2))

        again = check.repair(path)
        check.expect(again.returncode == 0 and "nothing changed" in again.stdout,
                     "%s: a second repair: exit %d, %r" % (name, again.returncode, again.stdout))
        check.expect(contents(path) == made, "%s: a second repair changed the file" % name)


def other_files_are_refused_and_left_alone(check):
    for name, data, reason in NOT_RECORDINGS:
        path = check.plant(data)
        run = check.repair(path)
        check.expect(run.returncode == 1, "%s: exit %d" % (name, run.returncode))
        check.expect(check.tool.native(path) in run.stderr and reason in run.stderr,
                     "%s: stderr %r does not name the file and say %r" % (name, run.stderr, reason))
        check.expect(run.stdout == "", "%s: printed %r" % (name, run.stdout))
        check.expect(contents(path) == data, "%s: the file was changed" % name)

    folder = tempfile.mkdtemp(dir=check.scratch)
    missing = os.path.join(folder, "not there.wav")
    run = check.repair(missing)
    check.expect(run.returncode == 1 and check.tool.native(missing) in run.stderr, "a missing file: exit %d, %r"
                 % (run.returncode, run.stderr))

    # Past what 32-bit sizes can describe: a sparse file, its header a recording's.
    path = check.plant(recording(0))
    with open(path, "r+b") as f:
        f.truncate(2 ** 32 + 100)
    run = check.repair(path)
    check.expect(run.returncode == 1 and "4 GiB" in run.stderr, "4 GiB and more: exit %d, %r"
                 % (run.returncode, run.stderr))
    check.expect(os.path.getsize(path) == 2 ** 32 + 100 and sizes(contents_head(path)) == (0, 0),
                 "4 GiB and more: the file was changed")


def what_is_no_regular_file_is_refused_unread(check):
    # Each among recordings, which are repaired all the same. A FIFO without a
    # writer would hold an open that waits, and /dev/zero a read that never ends.
    folder = tempfile.mkdtemp(dir=check.scratch)
    # name, the argument, what the tool calls it
    others = [("a directory", check.tool.native(folder), "a directory")]
    if check.tool.emulator:
        others.append(("the NUL device", "NUL", "a device"))
    else:
        fifo = os.path.join(folder, "fifo.wav")
        os.mkfifo(fifo)
        others += [("a FIFO", fifo, "a FIFO"), ("/dev/null", "/dev/null", "a character device"),
                   ("/dev/zero", "/dev/zero", "a character device")]
    for name, named, kind in others:
        first = check.plant(recording(1000))
        last = check.plant(recording(2000))
        try:
            run = check.tool.run(["repair", check.tool.native(first), named, check.tool.native(last)], timeout=30)
        except subprocess.TimeoutExpired:
            check.problems.append("%s: repair still waits after 30 s" % name)
            continue
        told = "vosgrave-cli repair: %s: not a regular file: %s; left as it was" % (named, kind)
        check.expect(run.returncode == 1 and tool_lines(run.stderr) == [told], "%s: exit %d, stderr %r, expected %r"
                     % (name, run.returncode, run.stderr, told))
        check.expect(sizes(contents(first)) == (1038, 1000) and sizes(contents(last)) == (2038, 2000),
                     "%s: the recordings beside it were not repaired: %r" % (name, run.stdout))


def tool_lines(text):
    """The tool's own lines, without what the emulator may add."""
    return [line for line in text.splitlines() if line.startswith("vosgrave-cli")]


def contents_head(path):
    with open(path, "rb") as f:
        return f.read(HEADER_BYTES)


def every_file_named_is_taken(check):
    # A refused file among them fails the run, and the others are repaired all the same.
    first = check.plant(recording(1000), "録音 été 1.wav")
    refused = check.plant(b"not a recording")
    last = check.plant(recording(3000, rate=22050), "録音 été 2.wav")
    run = check.repair(first, refused, last)
    check.expect(run.returncode == 1, "exit %d" % run.returncode)
    check.expect(sizes(contents(first)) == (1038, 1000) and sizes(contents(last)) == (3038, 3000),
                 "the good files were not repaired: %r" % run.stdout)
    check.expect(len(run.stdout.splitlines()) == 2 and check.tool.native(refused) in run.stderr,
                 "stdout %r, stderr %r" % (run.stdout, run.stderr))


def bad_usage(check):
    for name, arguments in [("no FILE", []), ("an unknown option", ["--force", "x.wav"])]:
        run = check.tool.run(["repair"] + arguments)
        check.expect(run.returncode == 2 and "usage: vosgrave-cli repair" in run.stderr,
                     "%s: exit %d, %r" % (name, run.returncode, run.stderr))
    run = check.tool.run(["repair", "--help"])
    check.expect(run.returncode == 0 and "usage: vosgrave-cli repair" in run.stdout and "Exit status" in run.stdout,
                 "--help: exit %d, %r" % (run.returncode, run.stdout))


CHECKS = [
    ("recordings get the sizes of their data", recordings_get_the_sizes_of_their_data),
    ("other files are refused and left alone", other_files_are_refused_and_left_alone),
    ("what is no regular file is refused unread", what_is_no_regular_file_is_refused_unread),
    ("every file named is taken", every_file_named_is_taken),
    ("bad usage", bad_usage),
]


def main():
    tool, _ = Tool.from_arguments(sys.argv[1:])
    with tempfile.TemporaryDirectory() as scratch:
        return tool_runner.run_checks(CHECKS, lambda: Check(tool, scratch))


if __name__ == "__main__":
    sys.exit(main())
