#!/usr/bin/env bash
# test-windows.sh [BUILD_DIR [CMAKE_FLAG...]]
#
# Builds the Windows programs and tests (scripts/build-windows.sh), then runs
# every Windows test under wine with ctest, on a virtual display of its own.
#
# The wine prefix is BUILD_DIR/wine, made anew for every run (about 10 s and
# 700 MB): a prefix kept from an earlier run, above all one that a stopped run
# left behind, was seen to find no audio device at all, while a new one passed.
#
# Audio tests start a private PulseAudio each and hand its PULSE_SERVER only to
# their own wine processes. That holds whichever process starts the wineserver
# and with what environment: wine's PulseAudio driver connects from inside each
# program, with that program's environment (measured here: a program given
# PULSE_SERVER reached its stack while a wineserver started without one kept
# running; two programs given two stacks at once each reached their own).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-build-windows}")
shift || true

export WINEPREFIX=$build/wine
export WINEDEBUG=-all
# Without it an unhandled crash starts wine's debugger, and the exit code of a
# crashed program comes out 0 or 5 at random.
export WINEDLLOVERRIDES=winedbg.exe=d
# Every audio test brings its own server; none may reach another one.
unset PULSE_SERVER

work=$(mktemp -d)
xvfb_pid=
stop() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT

bash "$root/scripts/build-windows.sh" "$build" "$@"

# A display of its own for the windows and the tray: the first free number,
# written by Xvfb once it accepts clients. It must be set before wine's first
# process, which starts the desktop process that shows every window.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if ! [ -s "$work/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$(head -n1 "$work/display")

# The prefix, set up to the end before the first test starts: wineboot, then
# wait for the wineserver it started to finish and leave. The .NET and HTML
# runtimes are left out: their installers would wait for an answer on the
# display.
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX" "$work/tmp"
# Debian's wineserver keeps its socket in a folder it makes under TMPDIR and
# names in the prefix; every wine process looks for it there. Under this run's
# own folder no cleanup of /tmp can take it away mid-run.
export TMPDIR=$work/tmp
WINEDLLOVERRIDES="mscoree,mshtml=;$WINEDLLOVERRIDES" wine wineboot --init >/dev/null 2>&1
# The dialog templates name their font; on the test machine that name means
# IPAPGothic, which wine finds among the system's fonts. Imported from a UTF-16
# file: a name on the command line would pass through the locale's code page.
{
  printf '\xff\xfe'
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"ＭＳ Ｐゴシック"="IPAPGothic"\r\n' \
    | iconv -f UTF-8 -t UTF-16LE
} >"$work/fonts.reg"
wine reg import "$work/fonts.reg" >/dev/null 2>&1

wineserver -w

# One test at a time: run side by side in one prefix, the wine programs lost
# their wineserver now and then (they ended at once with exit 0, and the
# crashing test passed); one at a time they passed in every run.
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error 2>&1 | tee "$work/ctest.log" \
  || status=${PIPESTATUS[0]}
# A wine program whose wineserver went away mid-run exits 0, as if it had
# passed: results from a run that lost its server prove nothing.
if grep -q "wineserver crashed" "$work/ctest.log" "$build/Testing/Temporary/LastTest.log"; then
  echo "test-windows: the wineserver ended during the tests; their results do not count" >&2
  status=1
fi

# The packages made of this build, tried as a user meets them, in a prefix of
# their own.
if ! bash "$root/scripts/package-windows.sh" "$build" || ! bash "$root/scripts/test-windows-package.sh" "$build"; then
  status=1
fi
exit "$status"
