"""vosgrave-cli as a program the tests start: directly, or under an emulator.

The Windows build runs under wine (the build's CMAKE_CROSSCOMPILING_EMULATOR).
The tool then wants its paths in its own form (Z:\\tmp\\... for /tmp/...) and
prints them so, with CR LF line ends; tests compare lines with the CR removed.

usage in a test: tool = Tool.from_arguments(sys.argv[1:])   # [--emulator "CMD ..."] CLI
"""
import os
import shlex
import subprocess
import tempfile


class Tool:
    def __init__(self, program, emulator=()):
        self.program = program
        self.emulator = list(emulator)
        self.separator = "\\" if self.emulator else "/"
        self.environment = dict(os.environ)
        if self.emulator:
            # wine reads the command line and the names of files in the
            # locale's character set: UTF-8, so that every name arrives whole.
            self.environment["LC_ALL"] = "C.UTF-8"

    @classmethod
    def from_arguments(cls, arguments):
        """[--emulator "CMD ARG..."] PROGRAM; the rest is returned for the test."""
        emulator = []
        if arguments and arguments[0] == "--emulator":
            emulator = shlex.split(arguments[1])
            arguments = arguments[2:]
        return cls(arguments[0], emulator), arguments[1:]

    def command(self, arguments, program=True):
        """The tool's command line; with program False one of the emulator's own programs."""
        return self.emulator + ([self.program] if program else []) + list(arguments)

    def native(self, path):
        """The host's absolute path as the tool names it."""
        path = os.path.abspath(path)
        if not self.emulator:
            return path
        # The prefix maps its drive_c to C: and the root to Z:, as a fresh
        # prefix does. Worked out here rather than asked of winepath: every
        # question is one more wine process, any of which a loaded machine may
        # see fail.
        prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
        drive_c = os.path.realpath(os.path.join(prefix, "drive_c"))
        if path == drive_c or path.startswith(drive_c + "/"):
            return "C:" + (path[len(drive_c):] or "/").replace("/", "\\")
        return "Z:" + path.replace("/", "\\")

    def join(self, *parts):
        """Parts joined as the tool joins them."""
        return self.separator.join(parts)

    def run(self, arguments, timeout=300, program=True, **options):
        """Runs to the end; stdout and stderr as text with the CRs removed."""
        # Into files, not pipes: the processes wine starts beside the program
        # inherit its outputs and keep a pipe open for seconds after it ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            run = subprocess.run(self.command(arguments, program), stdout=out, stderr=err, env=self.environment,
                                 timeout=timeout, **options)
            return subprocess.CompletedProcess(run.args, run.returncode, read_text(out), read_text(err))

    def start(self, arguments, **options):
        return subprocess.Popen(self.command(arguments), env=self.environment, **options)


def read_text(file):
    file.seek(0)
    return file.read().decode("utf-8", errors="replace").replace("\r", "")


class Check:
    """One behaviour's problems, gathered rather than stopping at the first."""

    def __init__(self):
        self.problems = []

    def expect(self, condition, text):
        if not condition:
            self.problems.append(text)


def run_checks(checks, make_check):
    """Runs each (name, function) with a check of its own; a line for each; the exit status."""
    failures = 0
    for name, run in checks:
        check = make_check()
        run(check)
        print("%-48s %s" % (name, "FAILED" if check.problems else "ok"))
        for problem in check.problems:
            print("    " + problem)
        failures += bool(check.problems)
    print("%d passed, %d failed" % (len(checks) - failures, failures))
    return 1 if failures else 0
