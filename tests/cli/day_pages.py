#!/usr/bin/env python3
"""vosgrave-cli index on a folder of recordings, and its pages as a real browser shows them.

The folder holds two days of small recordings and a day folder with none; each
day has its events.csv, and one recording of the second day is not in its log
(made before the log existed), so its numbers must come from its samples. The
tool must print each page it wrote and leave no temporary name behind. With
--browser, the pages are loaded into headless chromium, whose document (after
the page's script ran) must place each recording's mark at its start, on the
whole day and narrowed to one hour, name existing files in its players and
link existing pages of the days before and after; a screenshot of a day's page
goes into --screenshots DIR. One player is then played in chromium driven over
its DevTools protocol, on the page as users get it: it must load its recording
and play, with the recording's length. Bad usage and folders that cannot be
read end in the tool's message and exit status. Runs against the Linux build
and, under wine (without the browser), the Windows one.

usage: day_pages.py [--emulator "CMD ARG..."] VOSGRAVE_CLI [--browser CHROMIUM --screenshots DIR]
"""
import fcntl
import json
import math
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import tool_runner
from tool_runner import Tool

RATE_HZ = 22050
WAVE_HEADER_BYTES = 46
HEADER = "start,length_s,peak_dbfs,file,format\n"

# (day, name, start in seconds of the day, in the log: (length, peak) or None)
RECORDINGS = [
    ("20270101", "063000.wav", 6 * 3600 + 30 * 60, ("2.000", "-12.0")),
    ("20270101", "183005.wav", 18 * 3600 + 5, ("1.000", "-3.5")),
    ("20270102", "120000.wav", 12 * 3600, ("0.500", "-20.0")),
    ("20270102", "131500.wav", 13 * 3600 + 15 * 60, None),
]


def wave_file(sample_count, peak):
    """A tone with its loudest sample (peak) last."""
    samples = [int(1000 * math.sin(i / 7.0)) for i in range(sample_count - 1)] + [peak]
    data = struct.pack("<%dh" % len(samples), *samples)
    return (b"RIFF" + struct.pack("<I", 38 + len(data)) + b"WAVE" + b"fmt "
            + struct.pack("<IHHIIHHH", 18, 1, 1, RATE_HZ, 2 * RATE_HZ, 2, 16, 0)
            + b"data" + struct.pack("<I", len(data)) + data)


class DevTools:
    """chromium driven over its DevTools protocol on a pipe (--remote-debugging-pipe): JSON
    messages, each ended by a NUL byte, go in on the browser's descriptor 3 and come back on its
    descriptor 4. Every answer and event must come before one deadline for the whole session."""

    def __init__(self, command, timeout_s=120):
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()

        def pipes_at_3_and_4():
            # Copied above 4 first: either end may itself be descriptor 3 or 4.
            high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (commands_read, answers_write)]
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)
            for fd in high:
                os.close(fd)

        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command + ["--remote-debugging-pipe"], preexec_fn=pipes_at_3_and_4,
                                        close_fds=False, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        os.close(commands_read)
        os.close(answers_write)
        self.deadline = time.monotonic() + timeout_s
        self.received = b""
        self.last_id = 0
        self.events = []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        try:
            self.call("Browser.close")
            self.process.wait(timeout=30)
        except (OSError, RuntimeError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.answers)
        self.log.close()

    def said(self):
        """The end of what chromium printed, for a failure's message."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")[-500:]

    def message(self):
        while b"\0" not in self.received:
            left = self.deadline - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                raise RuntimeError("no answer from chromium in time: " + self.said())
            chunk = os.read(self.answers, 65536)
            if not chunk:
                raise RuntimeError("chromium ended: " + self.said())
            self.received += chunk
        text, self.received = self.received.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=None):
        """The command's result; events that come first are kept for wait_for."""
        self.last_id += 1
        command = {"id": self.last_id, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        os.write(self.commands, json.dumps(command).encode() + b"\0")
        while True:
            answer = self.message()
            if answer.get("id") == self.last_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer["result"]
            if "method" in answer:
                self.events.append(answer)

    def wait_for(self, method, session):
        while True:
            event = self.events.pop(0) if self.events else self.message()
            if event.get("method") == method and event.get("sessionId") == session:
                return event["params"]

    def open_page(self, url):
        """A new tab's session once the page at url has loaded."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=session)
        self.call("Page.navigate", {"url": url}, session=session)
        self.wait_for("Page.loadEventFired", session)
        return session

    def evaluate(self, session, expression):
        """The value of expression (a promise is awaited), or an exception's text."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session=session)
        if "exceptionDetails" in result:
            raise RuntimeError("in the page: %s" % result["exceptionDetails"])
        return result["result"].get("value")


def make_base(base):
    logs = {}
    for day, name, start, logged in RECORDINGS:
        os.makedirs(os.path.join(base, day), exist_ok=True)
        with open(os.path.join(base, day, name), "wb") as file:
            file.write(wave_file(RATE_HZ, 16384))
        if logged:
            time = "%02d:%02d:%02d" % (start // 3600, start // 60 % 60, start % 60)
            logs.setdefault(day, HEADER)
            logs[day] += "%s-%s-%sT%s+01:00,%s,%s,%s,wav\n" % (day[:4], day[4:6], day[6:], time, logged[0],
                                                               logged[1], name)
    for day, text in logs.items():
        with open(os.path.join(base, day, "events.csv"), "w") as file:
            file.write(text)
    os.makedirs(os.path.join(base, "20270103"))


class Check(tool_runner.Check):
    def __init__(self, tool, scratch, browser, screenshots):
        super().__init__()
        self.tool = tool
        self.browser = browser
        self.screenshots = screenshots
        self.base = tempfile.mkdtemp(dir=scratch)
        make_base(self.base)

    def index(self, *days):
        return self.tool.run(["index", self.tool.native(self.base)] + list(days))

    def load(self, page, fragment=""):
        """The document chromium holds once the page's script ran."""
        run = subprocess.run(self.browser_command(["--dump-dom", "file://" + page + fragment]),
                             capture_output=True, text=True, timeout=120)
        self.expect(run.returncode == 0, "chromium on %s: exit %d, %s" % (page, run.returncode, run.stderr[-500:]))
        return run.stdout

    def browser_command(self, arguments):
        profile = tempfile.mkdtemp(dir=self.base)
        command = [self.browser, "--headless=new", "--disable-gpu", "--user-data-dir=" + profile,
                   "--no-first-run", "--allow-file-access-from-files"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # chromium refuses to sandbox as root
        return command + arguments


def pages_are_printed_and_placed(check):
    run = check.index()
    pages = [check.tool.join(check.tool.native(check.base), "20270101", "index.html"),
             check.tool.join(check.tool.native(check.base), "20270102", "index.html"),
             check.tool.join(check.tool.native(check.base), "index.html")]
    check.expect(run.returncode == 0 and run.stdout.splitlines() == pages and run.stderr == "",
                 "exit %d, stdout %r, stderr %r" % (run.returncode, run.stdout, run.stderr))
    check.expect(not os.path.exists(os.path.join(check.base, "20270103", "index.html")),
                 "a day without recordings got a page")
    left = [os.path.join(folder, name) for folder, _, names in os.walk(check.base) for name in names
            if name.endswith(".new")]
    check.expect(left == [], "temporary pages left: %r" % left)

    run = check.index("20270102")
    check.expect(run.returncode == 0 and run.stdout.splitlines() == pages[1:],
                 "one day: exit %d, stdout %r" % (run.returncode, run.stdout))
    page = open(os.path.join(check.base, "20270102", "index.html")).read()
    check.expect("<td>13:15:00</td><td>1.0 s</td><td>-6.0 dBFS</td>" in page,
                 "the recording the log does not name was not read from its samples")
    check.expect("<td>12:00:00</td><td>0.5 s</td><td>-20.0 dBFS</td>" in page,
                 "the logged recording does not show its log's numbers")


MARK = re.compile(r'<a class="mark" href="#r-([^"]+)" data-start-seconds="(\d+)"[^>]*style="left: ([-0-9.e]+)%;'
                  r'[^"]*"([^>]*)>')


def marks_of(document):
    """name: (start seconds, left %, hidden)"""
    return {name: (int(start), float(left), "hidden" in rest) for name, start, left, rest in MARK.findall(document)}


def browser_shows_the_day(check):
    if check.index().returncode != 0:
        check.expect(False, "index failed")
        return
    for day in ("20270101", "20270102"):
        page = os.path.join(check.base, day, "index.html")
        document = check.load(page)
        marks = marks_of(document)
        expected = {name: start for d, name, start, _ in RECORDINGS if d == day}
        check.expect(sorted(marks) == sorted(expected), "%s: marks %r" % (day, sorted(marks)))
        for name, start in expected.items():
            if name in marks:
                got_start, left, hidden = marks[name]
                check.expect(got_start == start and abs(left - start / 864.0) < 0.001 and not hidden,
                             "%s %s: start %d, left %.4f%%, hidden %s; wanted %d at %.4f%%"
                             % (day, name, got_start, left, hidden, start, start / 864.0))
        sources = re.findall(r'<audio controls="" preload="none" src="([^"]+)">', document)
        check.expect(sorted(sources) == sorted(expected), "%s: players %r" % (day, sources))
        for source in sources:
            check.expect(os.path.isfile(os.path.join(check.base, day, source)), "%s: no file %s" % (day, source))
        for link in re.findall(r'<a rel="(?:prev|next)" href="([^"]+)"', document):
            check.expect(os.path.isfile(os.path.normpath(os.path.join(check.base, day, link))),
                         "%s: link to a missing page %s" % (day, link))
    first = check.load(os.path.join(check.base, "20270101", "index.html"))
    check.expect('rel="next" href="../20270102/index.html"' in first and 'rel="prev"' not in first,
                 "the first day's links to its neighbours")

    hour = marks_of(check.load(os.path.join(check.base, "20270102", "index.html"), "#hour-13"))
    check.expect(hour.get("131500.wav", (0, -1, True))[1:] == (25.0, False),
                 "13:00 to 14:00: 13:15:00 is at %r" % (hour.get("131500.wav"),))
    check.expect(hour.get("120000.wav", (0, 0, False))[2], "13:00 to 14:00: 12:00:00 is shown")

    picture = os.path.join(check.screenshots, "day-page.png")
    os.makedirs(check.screenshots, exist_ok=True)
    run = subprocess.run(check.browser_command(["--hide-scrollbars", "--window-size=1000,620",
                                                "--screenshot=" + picture,
                                                "file://" + os.path.join(check.base, "20270101", "index.html")]),
                         capture_output=True, text=True, timeout=120)
    check.expect(run.returncode == 0 and os.path.getsize(picture) > 10000,
                 "screenshot: exit %d, %s" % (run.returncode, run.stderr[-500:]))


# Plays the player of one recording and waits until its playback has moved on,
# or 10 s have gone by. The page's own script and markup stay as users get them.
PLAY = """(async () => {
  const audio = document.querySelector('audio[src="' + %s + '"]');
  if (!audio)
    return { missing: true };
  let refused = null;
  try {
    await audio.play();
  } catch (error) {
    refused = String(error);
  }
  for (let waitedMs = 0; !refused && !audio.error && audio.currentTime === 0 && waitedMs < 10000; waitedMs += 20)
    await new Promise((resolve) => setTimeout(resolve, 20));
  return { refused, duration: audio.duration, currentTime: audio.currentTime,
    error: audio.error && audio.error.code + " " + audio.error.message };
})()"""


def a_player_plays_its_recording(check):
    if check.index().returncode != 0:
        check.expect(False, "index failed")
        return
    day, name = "20270101", "183005.wav"
    length_s = (os.path.getsize(os.path.join(check.base, day, name)) - WAVE_HEADER_BYTES) / 2 / RATE_HZ
    page = "file://" + os.path.join(check.base, day, "index.html")
    with DevTools(check.browser_command(["--autoplay-policy=no-user-gesture-required"])) as browser:
        try:
            played = browser.evaluate(browser.open_page(page), PLAY % json.dumps(name))
        except RuntimeError as failure:
            check.expect(False, "%s: %s" % (name, failure))
            return
    check.expect(not played.get("missing"), "%s: no player" % name)
    check.expect(played.get("refused") is None and played.get("error") is None and played.get("currentTime", 0) > 0,
                 "%s did not play: %r" % (name, played))
    duration = played.get("duration")
    check.expect(isinstance(duration, (int, float)) and abs(duration - length_s) <= 1 / RATE_HZ,
                 "%s: the player's length %r s, the recording's %.6f s" % (name, duration, length_s))


def errors_are_told(check):
    missing = check.tool.native(os.path.join(check.base, "missing"))
    cases = [
        ("no BASE", ["index"], 2, "vosgrave-cli index: BASE: no folder given"),
        ("an unknown option", ["index", "--all", check.tool.native(check.base)], 2, "--all: unknown option"),
        ("a DAY that is no date", ["index", check.tool.native(check.base), "20271301"], 2,
         "DAY: 20271301: not a day as YYYYMMDD"),
        ("a BASE not there", ["index", missing], 1, "vosgrave-cli index: cannot list " + missing + ": "),
        ("a DAY not there", ["index", check.tool.native(check.base), "20270105"], 1,
         "vosgrave-cli index: cannot list " + check.tool.join(check.tool.native(check.base), "20270105") + ": "),
    ]
    for name, arguments, status, message in cases:
        run = check.tool.run(arguments)
        check.expect(run.returncode == status and message in run.stderr and run.stdout == "",
                     "%s: exit %d, stdout %r, stderr %r" % (name, run.returncode, run.stdout, run.stderr))
    check.expect(not os.path.exists(os.path.join(check.base, "index.html")), "a failed run wrote the list of days")
    run = check.tool.run(["index", "--help"])
    check.expect(run.returncode == 0 and run.stdout.startswith("usage: vosgrave-cli index BASE [DAY...]"),
                 "--help: exit %d, %r" % (run.returncode, run.stdout))


def main():
    tool, rest = Tool.from_arguments(sys.argv[1:])
    browser = screenshots = None
    if rest[:1] == ["--browser"]:
        browser, screenshots = rest[1], rest[3]
        if shutil.which(browser) is None:
            print("%s not found: scripts/install-deps.sh test installs chromium" % browser)
            return 1
    checks = [("pages are printed and placed", pages_are_printed_and_placed), ("errors are told", errors_are_told)]
    if browser:
        checks.append(("a browser shows each day", browser_shows_the_day))
        checks.append(("a player plays its recording", a_player_plays_its_recording))
    with tempfile.TemporaryDirectory() as scratch:
        return tool_runner.run_checks(checks, lambda: Check(tool, scratch, browser, screenshots))


if __name__ == "__main__":
    sys.exit(main())
