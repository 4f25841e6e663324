#!/usr/bin/env python3
"""vosgrave-cli split where only the Windows build can go wrong, run under wine.

Each check is one behaviour a user meets: names outside the ANSI code page in
the input and the output folder, the paths printed in the system's form, an
existing recording that the exclusive create must leave whole, standard input
read as bytes, the local time of the system's zone rather than the C runtime's
reading of TZ, the input's modification time to the 100 ns, Ctrl-C closing
the open recording as a complete file, and FLAC, Ogg Vorbis and Ogg Opus
inputs read through the build's own libsndfile and its codecs. Runs on Linux
too, against the Linux build, where the same behaviours must hold.

usage: split_windows.py [--emulator "CMD ARG..."] VOSGRAVE_CLI
"""
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

import encoded_input
import tool_runner
from split_reference import write_input
from tool_runner import Tool

RATE = 44100
BLOCK_SAMPLES = 8820
START = "2024-06-01 08:00:00"


def quiet(count):
    # Low and never still; among them the bytes a text-mode read would change:
    # 0d 0a (CR LF) and 1a (end of file).
    samples = [(i * 37 % 401) - 200 for i in range(count)]
    for i in range(0, count, 997):
        samples[i] = 0x0A0D
        samples[i + 1] = 0x1A1A
    return samples


def burst(samples, begin, end, amplitude=21000):
    for i in range(begin, end):
        samples[i] = -(amplitude + i % 1000) if i % 2 else amplitude + i % 1000


def burst_input(seconds=10.0):
    """One burst from 3.45 s: its recording is named by the block that ends 3.6 s in."""
    samples = quiet(int(seconds * RATE))
    burst(samples, int(3.45 * RATE), int(3.95 * RATE))
    return samples


def files_under(folder):
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            if name in ("events.csv", "index.html"):  # the day's log and page, no recording
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return found


def complete(recording):
    """Problems of a recording whose sizes must agree with its length."""
    if len(recording) < 46:
        return ["only %d bytes" % len(recording)]
    riff, data = struct.unpack_from("<I", recording, 4)[0], struct.unpack_from("<I", recording, 42)[0]
    problems = []
    if riff != len(recording) - 8:
        problems.append("RIFF size %d in a file of %d bytes" % (riff, len(recording)))
    if data != len(recording) - 46:
        problems.append("data size %d in a file of %d bytes" % (data, len(recording)))
    return problems


class Check(tool_runner.Check):
    def __init__(self, tool, scratch):
        super().__init__()
        self.tool = tool
        self.scratch = scratch

    def folder(self, name):
        return tempfile.mkdtemp(dir=self.scratch, prefix=name)

    def input_file(self, samples, folder=None, name="input.wav"):
        path = os.path.join(folder or self.folder("input"), name)
        write_input(path, samples)
        return path

    def split_into(self, source, out, arguments=(), environment=None):
        """A split that must succeed."""
        run = self.split([self.tool.native(source), "--out", self.tool.native(out)] + list(arguments),
                         environment)
        self.expect(run.returncode == 0, "exit %d: %s" % (run.returncode, run.stderr))
        return run

    def expect_printed(self, run, out, *names):
        printed = [self.tool.join(self.tool.native(out), *name.split("/")) for name in names]
        self.expect(run.stdout.splitlines() == printed, "printed %r, expected %r" % (run.stdout, printed))

    def split(self, arguments, environment=None, **options):
        saved = dict(self.tool.environment)
        self.tool.environment.update(environment or {"TZ": "UTC"})
        try:
            return self.tool.run(["split"] + arguments, **options)
        finally:
            self.tool.environment = saved

    def reference(self, samples, extra=()):
        """The recordings of samples split from a file of a plain name."""
        out = self.folder("reference")
        self.split_into(self.input_file(samples), out, ["--start", START] + list(extra))
        return files_under(out)


def names_outside_the_code_page(check):
    # Neither the Japanese nor the euro sign's neighbours fit code page 1252.
    folder = check.folder("names")
    source_folder = os.path.join(folder, "entrée 録音")
    out = os.path.join(folder, "sortie 日本 ü")
    os.mkdir(source_folder)
    os.mkdir(out)
    samples = burst_input()
    source = check.input_file(samples, source_folder, "été 日本 €.wav")
    run = check.split_into(source, out, ["--start", START])
    made = files_under(out)
    check.expect(made == check.reference(samples), "recordings %s differ from the plain name's" % sorted(made))
    check.expect_printed(run, out, "20240601/080003.wav")

    missing = os.path.join(source_folder, "nicht da 日本.wav")
    run = check.split([check.tool.native(missing), "--out", check.tool.native(out)])
    check.expect(run.returncode == 1, "a missing input: exit %d" % run.returncode)
    check.expect(check.tool.native(missing) in run.stderr, "the message does not name %r: %r"
                 % (check.tool.native(missing), run.stderr))


def wave_file(channels, rate, bits, float_format, frames):
    """A WAV of interleaved frame values, 16-bit values given: 24-bit as value x 256, float as value / 32768."""
    if float_format:
        data = struct.pack("<%df" % len(frames), *[v / 32768 for v in frames])
    elif bits == 24:
        data = b"".join(struct.pack("<i", v * 256)[:3] for v in frames)
    else:
        data = struct.pack("<%dh" % len(frames), *frames)
    align = channels * bits // 8
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt "
            + struct.pack("<IHHIIHH", 16, 3 if float_format else 1, channels, rate, rate * align, align, bits)
            + b"data" + struct.pack("<I", len(data)) + data)


TONE_RATE = 48000


def tone_bursts():
    """Half-second 1 kHz bursts at 2.0 and 6.5 s of an 8 s input at TONE_RATE."""
    tone = [0] * (8 * TONE_RATE)
    for begin in (2 * TONE_RATE, int(6.5 * TONE_RATE)):
        for i in range(TONE_RATE // 2):
            tone[begin + i] = round(30000 * math.sin(2 * math.pi * 1000 * i / TONE_RATE))
    return tone


def converted_inputs_split_as_their_mono_form(check):
    # Read through the library and converted, each must give the bytes of the
    # same samples as 16-bit mono at 44100 Hz.
    samples = burst_input()
    expected = check.reference(samples)
    rows = [
        ("stereo with two equal channels", wave_file(2, RATE, 16, False, [v for s in samples for v in (s, s)])),
        ("24-bit", wave_file(1, RATE, 24, False, samples)),
        ("32-bit float", wave_file(1, RATE, 32, True, samples)),
    ]
    for name, data in rows:
        folder = check.folder("converted")
        source = os.path.join(folder, "input.wav")
        with open(source, "wb") as f:
            f.write(data)
        out = os.path.join(folder, "out")
        os.mkdir(out)
        check.split_into(source, out, ["--start", START])
        check.expect(files_under(out) == expected, "%s: recordings %s differ from those of 16-bit mono"
                     % (name, sorted(files_under(out))))

    # Read as if it were 44100 Hz the second burst would lie 7.07 s in, in
    # another block.
    folder = check.folder("resampled")
    source = os.path.join(folder, "input.wav")
    with open(source, "wb") as f:
        f.write(wave_file(1, TONE_RATE, 16, False, tone_bursts()))
    out = os.path.join(folder, "out")
    os.mkdir(out)
    check.split_into(source, out, ["--start", START, "--high-quality"])
    made = files_under(out)
    check.expect(sorted(made) == ["20240601/080002.wav", "20240601/080006.wav"], "48000 Hz: made %s" % sorted(made))
    for recording in made.values():
        # 1 s of pre-record, the half-second tone, 1 s of post-record.
        check.expect(2.5 * RATE - 50 <= (len(recording) - 46) / 2 <= 2.5 * RATE,
                     "48000 Hz: %d samples" % ((len(recording) - 46) // 2))


def encoded_inputs_split_as_their_wave_form(check):
    # Encoded by the build machine's libsndfile: FLAC must give the very
    # recordings of the same samples as WAV; Opus (which takes 48000 Hz, not
    # 44100) and Vorbis, lossy, the same recordings at the same times.
    rows = [
        # name, encoding, its extension, samples, their rate, the same bytes
        ("FLAC", encoded_input.FLAC_16, "flac", burst_input(), RATE, True),
        ("Ogg Opus", encoded_input.OGG_OPUS, "opus", tone_bursts(), TONE_RATE, False),
        ("Ogg Vorbis", encoded_input.OGG_VORBIS, "ogg", tone_bursts(), TONE_RATE, False),
    ]
    for name, encoding, extension, samples, rate, lossless in rows:
        folder = check.folder("encoded")
        wave = os.path.join(folder, "input.wav")
        with open(wave, "wb") as f:
            f.write(wave_file(1, rate, 16, False, samples))
        expected = os.path.join(folder, "from-wav")
        os.mkdir(expected)
        check.split_into(wave, expected, ["--start", START])
        source = os.path.join(folder, "input." + extension)
        encoded_input.write_encoded(source, samples, rate, encoding)
        out = os.path.join(folder, "out")
        os.mkdir(out)
        check.split_into(source, out, ["--start", START])
        made, wanted = files_under(out), files_under(expected)
        if lossless:
            check.expect(made == wanted, "%s: recordings %s differ from those of the WAV %s"
                         % (name, sorted(made), sorted(wanted)))
        else:
            check.expect(made and sorted(made) == sorted(wanted), "%s: made %s, the WAV %s"
                         % (name, sorted(made), sorted(wanted)))


def an_existing_recording_is_kept(check):
    out = check.folder("taken")
    os.mkdir(os.path.join(out, "20240601"))
    earlier = b"an earlier recording"
    with open(os.path.join(out, "20240601", "080003.wav"), "wb") as f:
        f.write(earlier)
    samples = burst_input()
    run = check.split_into(check.input_file(samples), out, ["--start", START])
    made = files_under(out)
    check.expect(made.get("20240601/080003.wav") == earlier, "the earlier recording was changed")
    expected = check.reference(samples)["20240601/080003.wav"]
    check.expect(made.get("20240601/080003_1.wav") == expected, "no whole 080003_1.wav beside it: %s" % sorted(made))
    check.expect_printed(run, out, "20240601/080003_1.wav")


def standard_input_is_read_as_bytes(check):
    samples = burst_input()
    with open(check.input_file(samples), "rb") as f:
        data = f.read()
    out = check.folder("stdin")
    run = check.split(["-", "--out", check.tool.native(out), "--start", START], input=data)
    check.expect(run.returncode == 0, "exit %d: %s" % (run.returncode, run.stderr))
    made = files_under(out)
    check.expect(made == check.reference(samples), "recordings %s differ from those of the file" % sorted(made))


def local_time_of_the_system_zone(check):
    # Central European time: 02:00 standard time is 03:00 summer time. The C
    # runtime would read TZ=Europe/Berlin in a syntax of its own, wrongly.
    folder = check.folder("zone")
    source = check.input_file(burst_input(), folder)
    for zone, start, expected in [("Europe/Berlin", "2024-03-31 01:59:58", "20240331/030001.wav"),
                                  ("Asia/Kolkata", "2024-06-01 08:00:00", "20240601/080003.wav")]:
        out = os.path.join(folder, zone.replace("/", "-"))
        os.mkdir(out)
        check.split_into(source, out, ["--start", start], environment={"TZ": zone})
        check.expect(sorted(files_under(out)) == [expected], "%s: %s, expected %s"
                     % (zone, sorted(files_under(out)), expected))


def start_from_the_modification_time(check):
    # Written at 2024-06-01 12:00:00.5 UTC, the ten seconds start at 11:59:50.5
    # and the burst's block ends at 11:59:54.1: only the half second the file
    # time carries reaches 54.
    source = check.input_file(burst_input())
    os.utime(source, ns=(1717243200_500000000, 1717243200_500000000))
    out = check.folder("mtime")
    check.split_into(source, out)
    check.expect(sorted(files_under(out)) == ["20240601/115954.wav"], "made %s" % sorted(files_under(out)))


def ctrl_c_closes_the_open_recording(check):
    # Loud from the first sample through a pipe: the recording is open once it
    # is named; then the pipe stays open and silent, so the split waits for
    # input when Ctrl-C comes, and must end all the same.
    samples = quiet(60 * RATE)
    burst(samples, 0, len(samples))
    with open(check.input_file(samples), "rb") as f:
        data = f.read()
    before = 44 + 2 * 3 * RATE
    out = check.folder("ctrl-c")
    logs = check.folder("ctrl-c-logs")
    with open(os.path.join(logs, "out"), "w+b") as stdout, open(os.path.join(logs, "err"), "w+b") as stderr:
        check.tool.environment["TZ"] = "UTC"
        split = check.tool.start(["split", "-", "--out", check.tool.native(out), "--start", START,
                                  "--high-quality"], stdin=subprocess.PIPE, stdout=stdout,
                                 stderr=stderr)
        split.stdin.write(data[:before])
        split.stdin.flush()
        deadline = time.time() + 60
        while not os.path.getsize(stdout.name) and time.time() < deadline and split.poll() is None:
            time.sleep(0.05)
        # Time to take in all that was written and wait for more.
        time.sleep(1)
        split.send_signal(signal.SIGINT)
        try:
            status = split.wait(30)
        except subprocess.TimeoutExpired:
            split.kill()
            status = split.wait()
            check.problems.append("Ctrl-C did not end a split waiting on a silent pipe")
        split.stdin.close()
        stdout.seek(0)
        stderr.seek(0)
        printed, message = stdout.read().decode(), stderr.read().decode()
    check.expect(status == 128 + signal.SIGINT, "exit %d: %s" % (status, message))
    stop = "Ctrl-C" if check.tool.emulator else "signal %d" % signal.SIGINT
    # Its header declares a minute: the stop is no input cut short.
    check.expect(message.replace("\r\n", "\n") == "vosgrave-cli split: stopped by %s\n" % stop,
                 "stderr %r does not say only that it was stopped by %s" % (message, stop))
    made = files_under(out)
    check.expect(list(made) == ["20240601/080000.wav"], "made %s, printed %r" % (sorted(made), printed))
    for recording in made.values():
        check.problems += complete(recording)
        # A second of never-filled history, then whole blocks, nowhere near the whole input.
        blocks, rest = divmod((len(recording) - 46) // 2 - RATE, BLOCK_SAMPLES)
        check.expect(rest == 0 and 1 <= blocks < 30 * RATE // BLOCK_SAMPLES,
                     "%d bytes are not a second and whole blocks of the first half minute" % len(recording))
        stored = [int(0.8 * s) for s in samples[:blocks * BLOCK_SAMPLES]]
        check.expect(recording[46 + 2 * RATE:] == struct.pack("<%dh" % len(stored), *stored),
                     "the recorded blocks are not the input times 0.8")


def wave_bytes(samples, declared_bytes):
    """A 16-bit mono 44100 Hz WAV of samples whose header declares declared_bytes of data."""
    return (b"RIFF" + struct.pack("<I", (36 + declared_bytes) & 0xffffffff) + b"WAVE" + b"fmt "
            + struct.pack("<IHHIIHH", 16, 1, 1, RATE, 2 * RATE, 2, 16) + b"data" + struct.pack("<I", declared_bytes)
            + struct.pack("<%dh" % len(samples), *samples))


def a_piped_input_is_named_from_now(check):
    # A program that streams a WAV marks its length as unknown (sox: 0x7ffff000
    # bytes, 6 h 46 min); the split hears the stream as it comes, from now on.
    # The burst's block ends 3.6 s into it.
    samples = burst_input()
    out = check.folder("piped")
    before = int(time.time())
    run = check.split(["-", "--out", check.tool.native(out)], input=wave_bytes(samples, 0x7ffff000))
    after = int(time.time())
    check.expect(run.returncode == 0, "exit %d: %s" % (run.returncode, run.stderr))
    made = sorted(files_under(out))
    expected = [time.strftime("%Y%m%d/%H%M%S.wav", time.gmtime(t)) for t in range(before + 3, after + 5)]
    check.expect(len(made) == 1 and made[0] in expected, "made %s, expected one of %s" % (made, expected))


def an_input_cut_short_fails(check):
    # Its header declares ten seconds, the input stops at 4.5 s with the
    # burst's recording open: closed complete all the same, then reported.
    samples = burst_input()
    data = wave_bytes(samples[:int(4.5 * RATE)], 2 * len(samples))
    for name, piped in [("a file", False), ("a pipe", True)]:
        out = check.folder("cut")
        if piped:
            run = check.split(["-", "--out", check.tool.native(out), "--start", START], input=data)
        else:
            source = os.path.join(check.folder("cut-input"), "input.wav")
            with open(source, "wb") as f:
                f.write(data)
            run = check.split([check.tool.native(source), "--out", check.tool.native(out), "--start", START])
        check.expect(run.returncode == 1, "%s: exit %d" % (name, run.returncode))
        check.expect("cut short: 198450 of the 441000 frames" in run.stderr, "%s: stderr %r" % (name, run.stderr))
        made = files_under(out)
        check.expect(list(made) == ["20240601/080003.wav"], "%s: made %s" % (name, sorted(made)))
        for recording in made.values():
            check.problems += ["%s: %s" % (name, problem) for problem in complete(recording)]


def failures_are_told_as_on_linux(check):
    # Each row spoils the input or the output folder; the message must name
    # what is wrong, the exit status say which kind, and no recording appear.
    def long_folder(out):
        deep = out
        while len(check.tool.native(deep).encode()) <= 240:
            deep = os.path.join(deep, "d" * 40)
        os.makedirs(deep)
        return deep

    def taken_day_folder(out):
        with open(os.path.join(out, "20240601"), "w") as f:
            f.write("not a folder")
        return out

    source = check.input_file(burst_input())
    rows = [
        # name, input, arguments, spoils the output folder, exit status, the message names
        ("a folder as INPUT", check.folder("a-folder"), [], None, 1, "is a directory"),
        ("an unknown option", source, ["--loud"], None, 2, "--loud"),
        ("an output folder that is not there", source, ["--out", "MISSING"], None, 2, "--out"),
        # The recorder's message, then what failed, with the system's reason.
        ("a day folder taken by a plain file", source, [], taken_day_folder, 1,
         lambda out: ["ERROR : File Create.", "vosgrave-cli: cannot enter folder %s: "
                      % check.tool.join(check.tool.native(out), "20240601")]),
        ("an output folder past 240 bytes", source, [], long_folder, 1,
         lambda out: ["WARNING : Too Long File Path.", "vosgrave-cli: cannot record in %s: its path is longer "
                      "than the 240 bytes a folder of recordings may take" % check.tool.native(out)]),
    ]
    if check.tool.emulator:
        # The system converts no local time before 1601.
        rows.append(("a start before 1601", source, ["--start", "1600-12-31 23:59:59"], None, 2, "--start"))
    for name, given, arguments, spoil, status, named in rows:
        out = check.folder("failing")
        target = spoil(out) if spoil else out
        arguments = [check.tool.native(os.path.join(out, "missing")) if a == "MISSING" else a for a in arguments]
        run = check.split([check.tool.native(given), "--out", check.tool.native(target), "--start", START]
                          + arguments)
        check.expect(run.returncode == status, "%s: exit %d, expected %d" % (name, run.returncode, status))
        for text in named(target) if callable(named) else [named]:
            check.expect(text in run.stderr, "%s: stderr %r does not say %r" % (name, run.stderr, text))
        recordings = [f for f in files_under(out) if f.endswith(".wav")]
        check.expect(not recordings, "%s: made %s" % (name, recordings))


def logoff_closes_the_open_recording(check):
    # The system ends a program with windows at logoff as soon as it has
    # answered WM_ENDSESSION; the tool's hidden window closes the recording
    # first. wine sends the messages (wineboot --end-session) only to windows
    # on a display, and ends the program right after. In a wine prefix of its
    # own, whose desktop starts on that display and whose session's end
    # touches no other test.
    samples = quiet(60 * RATE)
    burst(samples, 0, len(samples))
    with open(check.input_file(samples), "rb") as f:
        data = f.read()
    out = check.folder("logoff")
    read_end, write_end = os.pipe()
    display = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                                "640x480x24"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as number:
        check.tool.environment["DISPLAY"] = ":" + number.readline().strip()
    shared_prefix = check.tool.environment.get("WINEPREFIX")
    check.tool.environment["WINEPREFIX"] = check.folder("prefix")
    try:
        with tempfile.TemporaryFile() as stdout:
            split = check.tool.start(["split", "-", "--out", check.tool.native(out), "--start", START,
                                      "--high-quality"], stdin=subprocess.PIPE, stdout=stdout)

            def feed():
                # A block each 0.2 s, as a live input comes: the split's loop
                # waits for it, and answers the session's messages meanwhile.
                try:
                    for at in range(0, len(data), 2 * BLOCK_SAMPLES):
                        split.stdin.write(data[at:at + 2 * BLOCK_SAMPLES])
                        split.stdin.flush()
                        time.sleep(0.2)
                    split.stdin.close()
                except (BrokenPipeError, ValueError):
                    pass

            feeder = threading.Thread(target=feed, daemon=True)
            feeder.start()
            deadline = time.time() + 60
            while not read(stdout) and time.time() < deadline and split.poll() is None:
                time.sleep(0.05)
            time.sleep(1)
            ended = check.tool.run(["wineboot.exe", "--end-session"], timeout=60, program=False)
            check.expect(ended.returncode == 0, "wineboot --end-session: exit %d" % ended.returncode)
            try:
                split.wait(30)
            except subprocess.TimeoutExpired:
                check.problems.append("the split went on after the session ended")
                split.kill()
                split.wait()
    finally:
        subprocess.run(["wineserver", "-k"], env=check.tool.environment)
        shutil.rmtree(check.tool.environment["WINEPREFIX"], ignore_errors=True)
        check.tool.environment.pop("WINEPREFIX")
        if shared_prefix:
            check.tool.environment["WINEPREFIX"] = shared_prefix
        del check.tool.environment["DISPLAY"]
        display.terminate()
        display.wait()
    made = files_under(out)
    check.expect(list(made) == ["20240601/080000.wav"], "made %s" % sorted(made))
    for recording in made.values():
        check.problems += complete(recording)
        stored = [int(0.8 * s) for s in samples[:(len(recording) - 46) // 2 - RATE]]
        check.expect(recording[46 + 2 * RATE:] == struct.pack("<%dh" % len(stored), *stored),
                     "the recorded blocks are not the input times 0.8")


def unreadable_inputs_are_told_why(check):
    # A header whose rate is 0, which the library refuses unread; damaged FLAC
    # and Ogg files, whose containers both builds read, so that the message is
    # the library's own; on Windows, whose library has no MPEG, a file of that
    # container, told among the extensions the build does read.
    wave = wave_file(1, 44100, 16, False, list(range(100)))
    left_out = "is not one this build of vosgrave-cli reads (it reads "
    # name, file bytes, its extension, what the message must say, and must not
    rows = [("a rate of 0 Hz", wave[:24] + bytes(4) + wave[28:], "wav",
             ["a sample rate or a number of channels below 1", "any rate from 1 Hz, converted to 44100 Hz"], []),
            ("a damaged FLAC", b"fLaC\x80\x00\x00\x22" + bytes(34), "flac", ["input.flac: "], [left_out]),
            ("a damaged Ogg", b"OggS\x00\x02" + bytes(22), "ogg", ["input.ogg: "], [left_out])]
    if check.tool.emulator:
        rows.append(("MPEG", b"ID3\x04" + bytes(6) + b"\xff\xfb\x90\x00" + bytes(400), "mp3",
                     ["its format, MPEG, " + left_out, ".wav", ".flac", ".oga"], []))
    folder = check.folder("unreadable")
    for name, data, extension, told, untold in rows:
        source = os.path.join(folder, "input." + extension)
        with open(source, "wb") as f:
            f.write(data)
        out = check.tool.native(check.folder("out"))
        run = check.split([check.tool.native(source), "--out", out, "--start", START])
        check.expect(run.returncode == 1, "%s: exit %d" % (name, run.returncode))
        for text in told:
            check.expect(text in run.stderr, "%s: stderr %r does not say %r" % (name, run.stderr, text))
        for text in untold:
            check.expect(text not in run.stderr, "%s: stderr %r says %r" % (name, run.stderr, text))


def folder_of_bytes(parent, native_bytes, native):
    """A new folder under parent whose native path takes exactly native_bytes bytes."""
    folder = parent
    while len(native(folder).encode()) + 41 < native_bytes:
        folder = os.path.join(folder, "d" * 40)
    folder = os.path.join(folder, "e" * (native_bytes - len(native(folder).encode()) - 1))
    os.makedirs(folder)
    return folder


def paths_past_max_path_work(check):
    # A folder of recordings at the 240 bytes it may take puts its files past
    # the 259 characters of a plain Windows path; an input and a recording to
    # repair lie deeper still, named with '/' and ".." for the system to read
    # as it reads a short path.
    out = folder_of_bytes(check.folder("long"), 240, check.tool.native)
    samples = burst_input()
    run = check.split_into(check.input_file(samples), out, ["--start", START])
    check.expect(files_under(out) == check.reference(samples), "recordings %s" % sorted(files_under(out)))
    check.expect_printed(run, out, "20240601/080003.wav")
    recording = os.path.join(out, "20240601", "080003.wav")
    check.expect(len(check.tool.native(recording)) >= 260, "the recording's path is only %d characters"
                 % len(check.tool.native(recording)))

    deep = os.path.join(out, "f" * 100, "g" * 100)
    os.makedirs(deep)
    source = check.input_file(samples, deep)
    roundabout = check.tool.join(check.tool.native(deep), "..", "g" * 100, "input.wav").replace("\\", "/")
    again = check.folder("from-long")
    run = check.split([roundabout, "--out", check.tool.native(again), "--start", START, "--events"])
    check.expect(run.returncode == 0, "an input of %d characters: exit %d: %s"
                 % (len(check.tool.native(source)), run.returncode, run.stderr))
    check.expect(files_under(again) == check.reference(samples),
                 "from the long input: %s" % sorted(files_under(again)))
    check.expect(run.stdout.count("\t") == 2 and not run.stdout.endswith("\t0.000\n"),
                 "--events does not give the recording's length: %r" % run.stdout)

    cut = os.path.join(deep, "cut.wav")
    shutil.copyfile(recording, cut)
    with open(cut, "r+b") as f:
        f.write(b"RIFF" + bytes(4))
    run = check.tool.run(["repair", check.tool.native(cut)])
    check.expect(run.returncode == 0 and "RIFF size 0 -> " in run.stdout, "repair: exit %d, %r %r"
                 % (run.returncode, run.stdout, run.stderr))
    with open(cut, "rb") as f, open(recording, "rb") as whole:
        check.expect(f.read() == whole.read(), "the repaired recording differs from the one it was cut from")


def a_drive_root_is_an_output_folder(check):
    # A drive of its own in the prefix, its root a folder of this test.
    prefix = check.tool.environment.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    devices = os.path.join(prefix, "dosdevices")
    letter = next(c for c in "yxwvutsrqponmlkjihgfed" if not os.path.lexists(os.path.join(devices, c + ":")))
    root = check.folder("drive")
    os.symlink(root, os.path.join(devices, letter + ":"))
    try:
        samples = burst_input()
        source = check.input_file(samples)
        drive = letter.upper() + ":"
        for named, name in [(drive, "080003.wav"), (drive + "\\", "080003_1.wav"), (drive + "/", "080003_2.wav")]:
            run = check.split([check.tool.native(source), "--out", named, "--start", START])
            check.expect(run.returncode == 0, "--out %s: exit %d: %s" % (named, run.returncode, run.stderr))
            # A doubled separator after the root names the same file.
            printed = run.stdout.strip().replace("\\\\", "\\")
            check.expect(printed == drive + "\\20240601\\" + name, "--out %s: printed %r" % (named, run.stdout))
        made = files_under(root)
        recording = check.reference(samples)["20240601/080003.wav"]
        check.expect(made == {"20240601/" + name: recording for name in ["080003.wav", "080003_1.wav", "080003_2.wav"]},
                     "made %s" % sorted(made))
    finally:
        os.remove(os.path.join(devices, letter + ":"))


def read(file):
    file.seek(0)
    return file.read()


def the_conventions_hold_with_windows_names(check):
    # Attached values, "--" and a level in dB arrive whole from the wide
    # command line; --events names the recording in the system's form.
    folder = check.folder("conventions")
    out = os.path.join(folder, "sortie 日本")
    os.mkdir(out)
    source = check.input_file(burst_input(), folder, "-été 録音.wav")
    run = check.split(["--out=" + check.tool.native(out), "--limit=-12dB", "--start", START, "--events", "--",
                       check.tool.native(source)])
    check.expect(run.returncode == 0, "exit %d: %s" % (run.returncode, run.stderr))
    check.expect("Limit 25 (\u221212.0 dBFS)" in run.stderr, "the Limit taken is not told: %r" % run.stderr)
    recording = check.tool.join(check.tool.native(out), "20240601", "080003.wav")
    length = (os.path.getsize(os.path.join(out, "20240601", "080003.wav")) - 46) / 2 / 22050
    expected = ["%s\t2.450\t%.3f" % (recording, length)]
    check.expect(run.stdout.splitlines() == expected, "printed %r, expected %r" % (run.stdout, expected))

    version = check.tool.run(["--version"])
    check.expect(version.returncode == 0 and version.stdout.startswith("vosgrave-cli "),
                 "--version: exit %d, %r" % (version.returncode, version.stdout))
    misspelt = check.tool.run(["spilt"])
    check.expect(misspelt.returncode == 2 and "did you mean 'split'?" in misspelt.stderr,
                 "an unknown command: exit %d, %r" % (misspelt.returncode, misspelt.stderr))


def several_inputs_split_as_each_alone(check):
    # Each input is split by the tool run again on it: its name, with a space
    # and letters outside the code page, must reach that run whole, and its
    # lines come back through a pipe as they would from a split of it alone.
    folder = check.folder("several")
    sources = []
    for index, name in enumerate(["first.wav", "deux entr\u00e9es \u0436.wav"]):
        source = check.input_file(burst_input(), folder, name)
        seconds = 1717243200 + 3600 * index
        os.utime(source, ns=(seconds * 10**9, seconds * 10**9))
        sources.append(source)
    alone = check.folder("alone")
    single_lines = []
    for source in sources:
        single_lines.append(check.split_into(source, alone, ["--events"]).stdout.splitlines())
    out = check.folder("together")
    run = check.split(["--out", check.tool.native(out), "--events"] + [check.tool.native(s) for s in sources])
    check.expect(run.returncode == 0, "exit %d: %s" % (run.returncode, run.stderr))
    check.expect(files_under(out) == files_under(alone),
                 "made %s, alone %s" % (sorted(files_under(out)), sorted(files_under(alone))))
    lines = [line.replace(check.tool.native(out), check.tool.native(alone)) for line in run.stdout.splitlines()]
    check.expect(sorted(lines) == sorted(single_lines[0] + single_lines[1]), "printed %r" % run.stdout)


CHECKS = [
    ("names outside the ANSI code page", names_outside_the_code_page),
    ("the conventions hold with Windows names", the_conventions_hold_with_windows_names),
    ("an existing recording is kept", an_existing_recording_is_kept),
    ("converted inputs split as their mono form", converted_inputs_split_as_their_mono_form),
    ("encoded inputs split as their WAV", encoded_inputs_split_as_their_wave_form),
    ("standard input is read as bytes", standard_input_is_read_as_bytes),
    ("the local time of the system's zone", local_time_of_the_system_zone),
    ("start from the modification time", start_from_the_modification_time),
    ("failures are told as on Linux", failures_are_told_as_on_linux),
    ("a piped input is named from now", a_piped_input_is_named_from_now),
    ("an input cut short fails", an_input_cut_short_fails),
    ("Ctrl-C closes the open recording", ctrl_c_closes_the_open_recording),
    ("paths past MAX_PATH work", paths_past_max_path_work),
    ("unreadable inputs are told why", unreadable_inputs_are_told_why),
    ("several inputs split as each alone", several_inputs_split_as_each_alone),
]
# Windows only: logoff and shutdown.
CHECKS_UNDER_WINE = [
    ("logoff closes the open recording", logoff_closes_the_open_recording),
    ("a drive root is an output folder", a_drive_root_is_an_output_folder),
]


def main():
    tool, _ = Tool.from_arguments(sys.argv[1:])
    with tempfile.TemporaryDirectory() as scratch:
        return tool_runner.run_checks(CHECKS + (CHECKS_UNDER_WINE if tool.emulator else []),
                                      lambda: Check(tool, scratch))


if __name__ == "__main__":
    sys.exit(main())
