#!/usr/bin/env python3
"""An independent model of the recorder's gate, checked against `vosgrave-cli split`.

Written from the recorder's rules alone, sharing no code with it: blocks of 8820
samples, the 0.8 input gain, the two biquads in double precision term by term,
the thresholds through the single-precision 0.01, the history of 529200 bytes,
the pre/post arithmetic in bytes, the 2:1 writer with its phase, the clock that
names each recording. For every case it makes a seeded input, runs the tool, and
compares every recording byte for byte (header included) with the model's, and
the paths the tool prints with the recordings' paths in the tool's own form.

usage: split_reference.py [--emulator "CMD ARG..."] VOSGRAVE_CLI
"""
import datetime
import math
import os
import random
import struct
import sys
import tempfile

from tool_runner import Tool

BLOCK_SAMPLES = 8820
HISTORY_BYTES = 529200
BYTES_PER_SECOND = 88200
PRECISION_001 = struct.unpack("<f", struct.pack("<f", 0.01))[0]


def coefficients(kind, frequency, q):
    w0 = frequency * 0.0001424758276643991
    c, s = math.cos(w0), math.sin(w0)
    alpha = s / (2 * q)
    if kind == "bandpass":
        b0, b1, b2, a0, a1, a2 = alpha, 0.0, -alpha, 1 + alpha, -2 * c, 1 - alpha
    else:
        b0, b1, b2, a0, a1, a2 = (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha
    return b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0


def to_sample(value):
    value = min(max(value, -32767.0), 32767.0)
    return int(value)  # toward zero


class Biquad:
    def __init__(self, kind, frequency, q):
        self.b0, self.b1, self.b2, self.a1, self.a2 = coefficients(kind, frequency, q)
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0

    def run(self, samples, enabled):
        scaled = [s * 0.8 for s in samples]
        if not enabled:
            return [to_sample(x) for x in scaled]
        out = []
        x1, x2, y1, y2 = self.x1, self.x2, self.y1, self.y2
        for x in scaled:
            y = self.b0 * x + self.b1 * x1 + self.b2 * x2 - self.a1 * y1 - self.a2 * y2
            out.append(y)
            x2, x1, y2, y1 = x1, x, y1, y
        self.x1, self.x2, self.y1, self.y2 = x1, x2, y1, y2
        return [to_sample(y) for y in out]


def threshold(limit, full_scale):
    return int(limit * PRECISION_001 * full_scale)


def detect_peak(limit, samples):
    t = threshold(limit, 32768)
    loud = [2 * i for i, s in enumerate(samples) if abs(s) > t]
    return (True, loud[0], loud[-1]) if loud else (False, 0, 0)


def detect_quiet_windows(limit, samples):
    t = threshold(limit, 8192)
    first = last = None
    for start in range(0, len(samples), 4410):
        window = samples[start:start + 4410]
        mean = sum(abs(s) for s in window) // len(window)
        if mean < t:
            first = 2 * start if first is None else first
            last = 2 * (start + len(window))
    return (first is not None, first or 0, last or 0)


def model(samples, mode, limit, pre, post, filter_on, high_quality, start):
    bandpass, highpass = Biquad("bandpass", 1000.0, 2.0), Biquad("highpass", 15000.0, 10.0)
    history = bytearray(HISTORY_BYTES)
    recordings, current, recording, since_active, phase = [], None, False, 0, 0
    pre_bytes, post_bytes = pre * BYTES_PER_SECOND, post * BYTES_PER_SECOND

    def write(data):
        nonlocal phase
        if high_quality:
            current["data"] += data
            return
        count = len(data) // 2
        for k in range(count // 2):
            i = 2 * k + phase
            current["data"] += data[2 * i:2 * i + 2]
        if count % 2:
            phase = 1 - phase

    done = 0
    while done < len(samples):
        block = samples[done:done + BLOCK_SAMPLES]
        done += len(block)
        block_bytes = 2 * len(block)
        processed = bandpass.run(block, filter_on)
        history = history[block_bytes:] + struct.pack("<%dh" % len(processed), *processed)
        if mode == "sn":
            active, first, last = detect_quiet_windows(limit, highpass.run(block, True))
        else:
            active, first, last = detect_peak(limit, processed)
        newest = HISTORY_BYTES - block_bytes
        if active:
            if not recording:
                when = start + datetime.timedelta(seconds=done // 44100)
                current = {"name": when.strftime("%Y%m%d/%H%M%S.wav"), "data": bytearray(),
                           "rate": 44100 if high_quality else 22050}
                recordings.append(current)
                phase = 0
                if pre:
                    write(history[newest - (pre_bytes - first):newest])
                recording = True
            since_active = block_bytes - last
        elif not recording:
            continue
        else:
            since_active += block_bytes
        if since_active < post_bytes:
            write(history[newest:])
        else:
            write(history[newest:newest + post_bytes - since_active + block_bytes])
            recording = False
    return recordings


def wave_file(recording):
    data, rate = bytes(recording["data"]), recording["rate"]
    pad = b"\0" if len(data) % 2 else b""
    return (b"RIFF" + struct.pack("<I", 38 + len(data) + len(pad)) + b"WAVE" + b"fmt "
            + struct.pack("<IHHIIHHH", 18, 1, 1, rate, 2 * rate, 2, 16, 0)
            + b"data" + struct.pack("<I", len(data)) + data + pad)


def make_input(kind, sample_count, seed):
    rng = random.Random(seed)
    samples = [rng.randint(-300, 300) for _ in range(sample_count)]
    if kind == "bursts":
        for _ in range(rng.randint(2, 6)):
            begin = rng.randrange(sample_count)
            for i in range(begin, min(sample_count, begin + rng.randint(1, 44100))):
                if rng.random() < 0.3:
                    samples[i] = rng.choice([-1, 1]) * rng.randint(8000, 32767)
        for _ in range(3):
            samples[rng.randrange(sample_count)] = rng.choice([-32768, 32767, 20480, -20480])
    else:  # loud hiss with quiet gaps: "S/N" hears the gaps as signal
        samples = [rng.randint(-12000, 12000) for _ in range(sample_count)]
        for _ in range(rng.randint(1, 4)):
            begin = rng.randrange(sample_count)
            for i in range(begin, min(sample_count, begin + rng.randint(100, 60000))):
                samples[i] = rng.randint(-50, 50)
    return samples


def write_input(path, samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt "
                + struct.pack("<IHHIIHH", 16, 1, 1, 44100, 88200, 2, 16) + b"data"
                + struct.pack("<I", len(data)) + data)


CASES = [
    # name, input kind, samples, seed, mode, limit, pre, post, filter, high quality
    ("peak defaults", "bursts", 441000 + 4321, 1, "peak", 50, 1, 1, False, False),
    ("peak long pre and post", "bursts", 300001, 2, "peak", 25, 5, 5, False, True),
    ("peak no pre", "bursts", 250000, 3, "peak", 10, 0, 2, False, False),
    ("peak filtered", "bursts", 300000, 4, "peak", 20, 3, 1, True, False),
    ("peak limit 100 never starts", "bursts", 100000, 5, "peak", 100, 1, 1, False, False),
    ("sn defaults", "hiss", 300007, 6, "sn", 50, 1, 1, False, False),
    ("sn filtered, high quality", "hiss", 264600, 7, "sn", 30, 2, 3, True, True),
]


def main():
    tool, _ = Tool.from_arguments(sys.argv[1:])
    start_text = "2026-12-31 23:59:57"
    start = datetime.datetime.strptime(start_text, "%Y-%m-%d %H:%M:%S")
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for name, kind, count, seed, mode, limit, pre, post, filter_on, hq in CASES:
            samples = make_input(kind, count, seed)
            source = os.path.join(scratch, "input.wav")
            write_input(source, samples)
            out = tempfile.mkdtemp(dir=scratch)
            command = ["split", tool.native(source), "--out", tool.native(out), "--mode", mode,
                       "--limit", str(limit), "--pre", str(pre), "--post", str(post), "--start", start_text]
            command += ["--filter"] if filter_on else []
            command += ["--high-quality"] if hq else []
            run = tool.run(command)
            made = model(samples, mode, limit, pre, post, filter_on, hq, start)
            expected = {r["name"]: wave_file(r) for r in made}
            printed = [tool.join(tool.native(out), *r["name"].split("/")) for r in made]
            actual = {}
            for folder, _, files in os.walk(out):
                for file in files:
                    if file in ("events.csv", "index.html"):  # the day's log and page, no recording
                        continue
                    path = os.path.join(folder, file)
                    with open(path, "rb") as f:
                        actual[os.path.relpath(path, out).replace(os.sep, "/")] = f.read()
            problems = []
            if run.returncode != 0:
                problems.append("exit %d: %s" % (run.returncode, run.stderr.strip()))
            if sorted(expected) != sorted(actual):
                problems.append("recordings %s, expected %s" % (sorted(actual), sorted(expected)))
            if run.stdout.splitlines() != printed:
                problems.append("printed %s, expected %s" % (run.stdout.splitlines(), printed))
            for file in sorted(set(expected) & set(actual)):
                want, got = expected[file], actual[file]
                if want != got:
                    at = next((i for i in range(min(len(want), len(got))) if want[i] != got[i]),
                              min(len(want), len(got)))
                    problems.append("%s: %d bytes, expected %d; first difference at byte %d"
                                    % (file, len(got), len(want), at))
            print("%-32s %s" % (name, "ok (%d recordings)" % len(expected) if not problems else "FAILED"))
            for problem in problems:
                print("    " + problem)
            failures += bool(problems)
    print("%d passed, %d failed" % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
