#!/usr/bin/env python3
"""vosgrave-cli's output lines with names that hold control characters, run as the program.

A folder or file name may hold a line end, a tab or a terminal's escape
sequence (on Linux any byte but '/' and NUL). Each row's name is given to the
real tool as split's --out folder and as a file and a folder for repair; every
line that names it must carry it escaped, and carry nothing else that could
end the line early or split its fields: the line count and the fields are
those of plain names. On Windows only what its file names can hold is tried.

usage: escaped_names.py [--emulator "CMD ARG..."] VOSGRAVE_CLI
"""
import os
import struct
import sys
import tempfile

import tool_runner
from split_reference import write_input
from split_windows import burst_input, START
from repair_recordings import tool_lines
from tool_runner import Tool

# name, the name's bytes, as the tool's lines carry it; which systems can hold it.
ROWS = [
    ("a newline that would forge a line", b"rec\nforged.wav", r"rec\nforged.wav", "posix"),
    ("a tab that would add a field", b"a\tb", r"a\tb", "posix"),
    ("a carriage return", b"a\rb", r"a\rb", "posix"),
    ("a terminal's escape sequence", b"\x1b[2J\x1b]0;title\x07", r"\x1b[2J\x1b]0;title\x07", "posix"),
    ("other C0 controls", b"\x01\x1f", r"\x01\x1f", "posix"),
    ("a backslash, which would read as an escape", b"back\\n", r"back\\n", "posix"),
    ("DEL", b"del\x7f", r"del\x7f", "both"),
    ("a C1 control (CSI)", "csi\u009b2J".encode(), r"csi\xc2\x9b2J", "both"),
    ("bytes that are not UTF-8", b"\xff\xc0\xaf\xed\xa0\x80\xe6\x97", r"\xff\xc0\xaf\xed\xa0\x80\xe6\x97", "posix"),
    ("letters of other scripts, kept", "録音 été".encode(), "録音 été", "both"),
]

HEADER = (b"RIFF" + struct.pack("<I", 0) + b"WAVE" + b"fmt " + struct.pack("<IHHIIHHH", 18, 1, 1, 44100, 88200, 2, 16, 0)
          + b"data" + struct.pack("<I", 0))


class Check(tool_runner.Check):
    def __init__(self, tool, scratch):
        super().__init__()
        self.tool = tool
        self.scratch = scratch
        self.rows = [row for row in ROWS if row[3] == "both" or not tool.emulator]

    def place(self, raw):
        """A fresh folder's path joined with the row's name, and as the tool prints it."""
        parent = tempfile.mkdtemp(dir=self.scratch)
        return os.path.join(parent, os.fsdecode(raw)), self.tool.native(parent) + self.tool.separator


def split_names_its_recordings_escaped(check):
    source = os.path.join(tempfile.mkdtemp(dir=check.scratch), "input.wav")
    write_input(source, burst_input())
    recording = check.tool.join("20240601", "080003.wav")
    for name, raw, escaped, _ in check.rows:
        for events in (False, True):
            out, printed_parent = check.place(raw)
            os.mkdir(out)
            run = check.tool.run(["split", check.tool.native(source), "--out", check.tool.native(out),
                                  "--start", START, "-q"] + (["--events"] if events else []))
            printed = printed_parent + escaped + check.tool.separator + recording
            expected = [printed + "\t2.450\t2.500" if events else printed]
            check.expect(run.returncode == 0 and run.stdout.splitlines() == expected,
                         "%s%s: exit %d, printed %r, expected %r" % (name, " (--events)" if events else "",
                                                                   run.returncode, run.stdout, expected))
        # The line that says what failed names the folder too: a file holds the day folder's name.
        out, printed_parent = check.place(raw)
        os.mkdir(out)
        open(os.path.join(out, "20240601"), "wb").close()
        run = check.tool.run(["split", check.tool.native(source), "--out", check.tool.native(out), "--start", START,
                              "-q"])
        said = tool_lines(run.stderr)
        named = printed_parent + escaped + check.tool.separator + "20240601"
        check.expect(run.returncode == 1 and len(said) == 1 and named in said[0],
                     "%s: a failure: exit %d, stderr %r does not name %r on one line"
                     % (name, run.returncode, run.stderr, named))


def repair_names_its_files_escaped(check):
    files, folders, told, refused = [], [], [], []
    for name, raw, escaped, _ in check.rows:
        path, printed_parent = check.place(raw + b".wav")
        with open(path, "wb") as f:
            f.write(HEADER + bytes(100))
        files.append(path)
        told.append(printed_parent + escaped + ".wav: data size 0 -> 100, RIFF size 0 -> 138 (0.001 s at 44100 Hz)")
        folder, printed_parent = check.place(raw)
        os.mkdir(folder)
        folders.append(folder)
        refused.append("vosgrave-cli repair: " + printed_parent + escaped
                       + ": not a regular file: a directory; left as it was")
    run = check.tool.run(["repair"] + [check.tool.native(path) for path in files + folders])
    check.expect(run.returncode == 1, "exit %d" % run.returncode)
    # The emulator may add lines of its own to stderr, never of the tool's form.
    for lines, expected in ((run.stdout.splitlines(), told), (tool_lines(run.stderr), refused)):
        check.expect(lines == expected, "printed %d lines, expected %d" % (len(lines), len(expected)))
        for line, wanted, row in zip(lines, expected, check.rows):
            check.expect(line == wanted, "%s: printed %r, expected %r" % (row[0], line, wanted))


CHECKS = [
    ("split names its recordings escaped", split_names_its_recordings_escaped),
    ("repair names its files escaped", repair_names_its_files_escaped),
]


def main():
    tool, _ = Tool.from_arguments(sys.argv[1:])
    with tempfile.TemporaryDirectory() as scratch:
        return tool_runner.run_checks(CHECKS, lambda: Check(tool, scratch))


if __name__ == "__main__":
    sys.exit(main())
