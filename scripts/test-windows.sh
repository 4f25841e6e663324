#!/usr/bin/env bash
# test-windows.sh [BUILD_DIR [CMAKE_FLAG...]]
#
# Builds the Windows programs and tests (scripts/build-windows.sh), then runs
# every Windows test under wine with ctest, on a virtual display of its own.
#
# The wine prefix is BUILD_DIR/wine, kept between runs: making one costs about
# 4 s and 700 MB, and a fresh clone (as in CI) starts with none anyway. The
# tests leave nothing in it that a later run reads: their files go to
# temporary folders they remove. Delete the folder for a prefix made anew.
#
# Audio tests start a private PulseAudio each and hand its PULSE_SERVER only to
# their own wine processes. That works with the one wineserver of this run
# already up: wine's PulseAudio driver connects from inside each program,
# with that program's environment (measured here: a program given
# PULSE_SERVER reached its stack while the wineserver, started without one,
# kept running; two programs given two stacks each reached their own). So the
# wineserver is started here, before the tests, and kept up for all of them.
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

# The prefix, and one wineserver for the whole run (each later wine start then
# takes 0.05 s instead of 0.6 s). The .NET and HTML runtimes are left out:
# their installers would wait for an answer on the display.
mkdir -p "$WINEPREFIX"
wineserver -p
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

ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)"
