#!/usr/bin/env python3
"""vosgrave-cli listen on the system's real input, against a private PulseAudio stack.

Under wine the input is WinMM, which wine serves from PulseAudio: the stack of
scripts/audio-stack.sh, whose null sink's monitor plays what is fed bit for bit.
The recorder stores trunc(0.8 x sample), so every recording must be an exact
slice of the fed signal so scaled: found by its first samples (the signal's
noise differs everywhere), then compared sample for sample. Cases: a fed burst
becomes one recording from the pre-record before its first loud sample to the
post-record after its last; and a recording in progress ends as a complete file
when the tool is stopped (Ctrl-C, exit 0) and when the audio server goes away
("ERROR : Rec Process.", exit 1). Runs against the Linux build too.

usage: listen_windows.py --audio-stack SCRIPT [--emulator "CMD ARG..."] VOSGRAVE_CLI
"""
import math
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import tool_runner
from tool_runner import Tool

RATE = 44100
BLOCK_SAMPLES = 8820
THRESHOLD_AT_LIMIT_50 = 16383
LOCATING_SAMPLES = 48


def make_signal(sections, seed=8):
    """(seconds, tone amplitude, noise amplitude) one after the other; the noise locates every sample."""
    noise = random.Random(seed)
    samples = []
    for seconds, tone, spread in sections:
        for _ in range(int(seconds * RATE)):
            value = round(tone * math.sin(2 * math.pi * 441 * len(samples) / RATE))
            samples.append(max(-32768, min(32767, value + noise.randint(-spread, spread - 1))))
    return samples


def stored_by_recorder(samples):
    return [int(0.8 * s) for s in samples]


def pack(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def read_recording(path):
    """(rate, samples, problems) of a recording whose sizes must agree with its length."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 46:
        return 0, [], ["%s: only %d bytes" % (path, len(data))]
    problems = []
    if struct.unpack_from("<I", data, 4)[0] != len(data) - 8:
        problems.append("%s: the RIFF size is not the file's" % path)
    if struct.unpack_from("<I", data, 42)[0] != len(data) - 46:
        problems.append("%s: the data size is not the file's" % path)
    count = (len(data) - 46) // 2
    return struct.unpack_from("<I", data, 24)[0], list(struct.unpack_from("<%dh" % count, data, 46)), problems


def locate(stored, recording, stride):
    """Where recording[k] = stored[start + k * stride] for its first samples after its leading zeros."""
    zeros = next((i for i, s in enumerate(recording) if s != 0), len(recording))
    probe = recording[zeros:zeros + LOCATING_SAMPLES]
    if len(probe) < LOCATING_SAMPLES:
        return zeros, None
    for first in range(len(stored) - stride * (LOCATING_SAMPLES - 1)):
        if stored[first] == probe[0] and stored[first:first + stride * LOCATING_SAMPLES:stride] == probe:
            return zeros, first - zeros * stride
    return zeros, None


def exact_slice(stored, recording, stride):
    """Problems unless recording, after its leading zeros, is stored from one place on, every stride-th sample."""
    zeros, start = locate(stored, recording, stride)
    if start is None:
        return None, ["the recording is nowhere in the fed signal"]
    for k in range(zeros, len(recording)):
        at = start + k * stride
        if at >= len(stored) or recording[k] != stored[at]:
            return start, ["sample %d differs from the fed signal's %d" % (k, at)]
    return start, []


def files_under(folder):
    # The recordings: every file but the day folders' events logs and the days' pages.
    return sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names
                  if name not in ("events.csv", "index.html"))


class AudioStack:
    """A private daemon in its own folder, ended with the test."""

    def __init__(self, script, folder):
        self.script, self.folder = script, folder
        self.daemon = subprocess.Popen(["bash", script, "serve", folder])
        subprocess.run(["bash", script, "wait", folder, "10"], check=True)
        lines = subprocess.run(["bash", script, "env", folder], capture_output=True, text=True,
                               check=True).stdout.split()
        self.environment = dict(line.split("=", 1) for line in lines)
        self.feeder = None

    def feed(self, samples):
        raw = os.path.join(self.folder, "signal.raw")
        with open(raw, "wb") as f:
            f.write(pack(samples))
        # The feeder's complaint when the server is killed under it is no news.
        with open(os.path.join(self.folder, "feed.err"), "wb") as errors:
            self.feeder = subprocess.Popen(["bash", self.script, "feed", self.folder, raw], stderr=errors)

    def kill_server(self):
        self.daemon.kill()
        self.daemon.wait()

    def stop(self):
        for process in (self.feeder, self.daemon):
            if process and process.poll() is None:
                process.terminate()
                process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Case(tool_runner.Check):
    def __init__(self, tool, script, scratch):
        super().__init__()
        self.tool, self.script, self.scratch = tool, script, scratch

    def stack(self):
        # Short: the socket's path is limited to 108 bytes.
        stack = AudioStack(self.script, tempfile.mkdtemp(prefix="vgas.", dir="/tmp"))
        # Before any process of the emulator starts, so that its sound driver finds the daemon.
        self.tool.environment.update(stack.environment)
        return stack

    def announced(self, printed):
        started = re.findall(r"^started (.+)$", printed, re.M)
        ended = re.findall(r"^ended (.+) ([0-9.]+) s$", printed, re.M)
        return started, ended


def a_burst_becomes_one_exact_recording(case):
    signal_fed = make_signal([(4.0, 0, 64), (1.0, 25000, 64), (3.0, 0, 64)])
    stored = stored_by_recorder(signal_fed)
    active = [i for i, s in enumerate(stored) if abs(s) > THRESHOLD_AT_LIMIT_50]
    stack = case.stack()
    try:
        out = tempfile.mkdtemp(dir=case.scratch)
        native_out = case.tool.native(out)
        stack.feed(signal_fed)
        run = case.tool.run(["listen", "--out", native_out, "--pre", "1", "--post", "1", "--high-quality",
                             "--seconds", "8"])
    finally:
        stack.stop()
    case.expect(run.returncode == 0, "exit %d: %s" % (run.returncode, run.stderr))
    files = files_under(out)
    case.expect(len(files) == 1, "made %s, printed %r" % (files, run.stdout))
    if len(files) != 1:
        return
    day, name = os.path.relpath(files[0], out).split(os.sep)
    started, ended = case.announced(run.stdout)
    native_file = case.tool.join(native_out, day, name)
    case.expect(started == [native_file], "announced %s, expected %s" % (started, native_file))
    case.expect([file for file, _ in ended] == [native_file], "ended %s, expected %s" % (ended, native_file))
    rate, recording, problems = read_recording(files[0])
    case.problems += problems
    case.expect(rate == 44100, "written at %d Hz" % rate)
    start, problems = exact_slice(stored, recording, 1)
    case.problems += problems
    case.expect(start == active[0] - RATE, "begins at %s, expected a second before %d" % (start, active[0]))
    case.expect(len(recording) == active[-1] - active[0] + 2 * RATE,
                "%d samples, expected %d" % (len(recording), active[-1] - active[0] + 2 * RATE))


def ending_while_recording(end, status, message):
    def run(case):
        signal_fed = make_signal([(30.0, 25000, 512)])
        stack = case.stack()
        try:
            out = tempfile.mkdtemp(dir=case.scratch)
            native_out = case.tool.native(out)
            stack.feed(signal_fed)
            with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
                listen = case.tool.start(["listen", "--out", native_out, "--seconds", "25"], stdout=stdout,
                                         stderr=stderr)
                deadline = time.time() + 15
                while b"started " not in read(stdout) and time.time() < deadline and listen.poll() is None:
                    time.sleep(0.05)
                time.sleep(1)
                end(stack, listen)
                try:
                    exit_status = listen.wait(20)
                except subprocess.TimeoutExpired:
                    listen.kill()
                    exit_status = listen.wait()
                    case.problems.append("listen did not end")
                printed, errors = read(stdout).decode(), read(stderr).decode()
        finally:
            stack.stop()
        printed, errors = printed.replace("\r", ""), errors.replace("\r", "")
        case.expect(exit_status == status, "exit %s, expected %d: %s" % (exit_status, status, errors))
        if message:
            case.expect(message in errors, "stderr %r does not say %r" % (errors, message))
        files = files_under(out)
        case.expect(len(files) == 1, "made %s, printed %r" % (files, printed))
        started, ended = case.announced(printed)
        case.expect(len(ended) == 1, "announced the end of %s" % ended)
        for file in files:
            rate, recording, problems = read_recording(file)
            case.problems += problems
            case.expect(rate == 22050, "written at %d Hz" % rate)
            case.expect(len(recording) > 22050, "less than the second recorded before the end")
            case.problems += exact_slice(stored_by_recorder(signal_fed), recording, 2)[1]
    return run


def devices_are_numbered_as_setup_lists_them(case):
    # WAVE MAPPER (-1) first, then 0, 1, ...; a number past the last is bad
    # usage, as a name that matches nothing is.
    stack = case.stack()
    try:
        listed = case.tool.run(["devices"])
        out = tempfile.mkdtemp(dir=case.scratch)
        numbers = [int(n) for n in re.findall(r"^ *(-?[0-9]+)  (?:accepted|refused) ", listed.stdout, re.M)]
        names = re.findall(r"^ *-?[0-9]+  (?:accepted|refused) +(.+)$", listed.stdout, re.M)
        refused = case.tool.run(["listen", "--device", str(len(numbers)), "--out", case.tool.native(out),
                                 "--seconds", "20"])
    finally:
        stack.stop()
    case.expect(listed.returncode == 0, "devices: exit %d: %s" % (listed.returncode, listed.stderr))
    case.expect(len(numbers) >= 2 and numbers == list(range(-1, len(numbers) - 1)),
                "numbered %s: %r" % (numbers, listed.stdout))
    case.expect(names[:1] == ["WAVE MAPPER"], "listed %s" % names)
    case.expect(refused.returncode == 2, "a device past the last: exit %d" % refused.returncode)
    case.expect("--device: no input device has the number %d" % len(numbers) in refused.stderr
                and "ERROR : " not in refused.stderr, "stderr %r" % refused.stderr)
    case.expect(refused.stdout == "" and not files_under(out), "a refused device recorded: %r" % refused.stdout)


def seconds_the_clock_cannot_count_are_bad_usage(case):
    # A deadline past the end of the steady clock would wrap into the past.
    out = tempfile.mkdtemp(dir=case.scratch)
    for seconds in ["9999999999", "1e300", "0", "nan"]:
        run = case.tool.run(["listen", "--out", case.tool.native(out), "--seconds", seconds])
        case.expect(run.returncode == 2 and "--seconds" in run.stderr, "--seconds %s: exit %d, %r"
                    % (seconds, run.returncode, run.stderr))
    case.expect(not files_under(out), "made %s" % files_under(out))


def a_folder_where_no_file_can_be_made_is_refused(case):
    # Immutable on the host's file system, so that not even root (as whom
    # wine runs here) can make a file in it. Refused before the device is
    # opened: with no sound server here, the open of WAVE MAPPER would fail.
    out = tempfile.mkdtemp(dir=case.scratch)
    subprocess.run(["chattr", "+i", out], check=True)
    try:
        run = case.tool.run(["listen", "--device", "-1", "--out", case.tool.native(out), "--seconds", "3"])
        case.expect(run.returncode == 1, "exit %d" % run.returncode)
        told = "--out: no file can be made in " + case.tool.native(out)
        case.expect(told in run.stderr and "ERROR : " not in run.stderr, "stderr %r" % run.stderr)
        case.expect(run.stdout == "", "printed %r" % run.stdout)
    finally:
        subprocess.run(["chattr", "-i", out], check=True)
    case.expect(not files_under(out), "made %s" % files_under(out))


def read(file):
    file.seek(0)
    return file.read()


CASES = [
    ("--seconds the clock cannot count are bad usage", seconds_the_clock_cannot_count_are_bad_usage),
    ("a folder where no file can be made is refused", a_folder_where_no_file_can_be_made_is_refused),
    ("devices are numbered as Setup lists them", devices_are_numbered_as_setup_lists_them),
    ("a fed burst becomes one exact recording", a_burst_becomes_one_exact_recording),
    ("Ctrl-C ends the recording complete",
     ending_while_recording(lambda stack, listen: listen.send_signal(signal.SIGINT), 0, None)),
    ("the audio server going away ends it complete",
     ending_while_recording(lambda stack, listen: stack.kill_server(), 1, "ERROR : Rec Process.")),
]


def main():
    arguments = sys.argv[1:]
    if arguments[:1] != ["--audio-stack"]:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    script = arguments[1]
    tool, _ = Tool.from_arguments(arguments[2:])
    with tempfile.TemporaryDirectory() as scratch:
        return tool_runner.run_checks(CASES, lambda: Case(tool, script, scratch))


if __name__ == "__main__":
    sys.exit(main())
