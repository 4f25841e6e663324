#!/usr/bin/env bash
# tray_command_line.sh VOSGRAVE
#
# The tray program started with options, as a login session or a user starts
# it. Bad usage ends with status 2 and the message on stderr before anything
# needs a display (there is none for those runs). With settings and --open, on
# a virtual display with a tray host and a private audio stack: the icon turns
# green without Setup ever being opened (the toolkit's own options among
# them go to the toolkit), a tone fed makes one recording in the
# --out folder at the rate, pre- and post-record lengths given, and SIGTERM
# ends the program through Exit. A device chosen by name that refuses the
# capture format shows "ERROR : Device Open." at once. Needs what
# scripts/screenshots.sh needs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../../scripts
program=${1:?usage: tray_command_line.sh VOSGRAVE}
[ -x "$program" ] || { echo "tray_command_line: $program is not built" >&2; exit 1; }

# shellcheck source=../../../scripts/audio-stack.sh
source "$scripts/audio-stack.sh"

# shellcheck source=../../../scripts/screenshot-support.sh
source "$scripts/screenshot-support.sh"
begin_scene tray_command_line

# --- bad usage, with no display to open a window on ---------------------------
# ARGUMENTS (one per line) | the message's first line
bad_usage=(
    "--limit 101|vosgrave: --limit: 101 is outside 0..100"
    "--limit 3dB|vosgrave: --limit: no Limit reaches 3dB"
    "--mode loud|vosgrave: --mode: 'loud' is neither peak nor sn"
    "--format mp3|vosgrave: --format: 'mp3' is none of wav, flac, opus"
    "--pre|vosgrave: --pre: needs a value"
    "--open=yes|vosgrave: --open: takes no value"
    "--out $work/missing|vosgrave: --out: no such directory '$work/missing'"
    "--device -2|vosgrave: --device: '-2' is neither -1 nor a device number"
    "--on-close=|vosgrave: --on-close: the program to run is empty"
    "--on-close-limit 0|vosgrave: --on-close-limit: '0' is not a positive number"
    "--minimized|vosgrave: --minimized: unknown argument"
    "recordings|vosgrave: recordings: unknown argument"
)
for row in "${bad_usage[@]}"; do
    arguments=${row%%|*}
    message=${row#*|}
    status=0
    # shellcheck disable=SC2086  # the row's arguments, split as typed
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" $arguments \
        >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 2 ] || fail "'$arguments' ended with status $status, not 2: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "'$arguments' wrote to stdout: $(cat "$work/out")"
    case $(head -n 1 "$work/err") in
    "$message"*) ;;
    *) fail "'$arguments' said '$(head -n 1 "$work/err")', not '$message'" ;;
    esac
    grep -q '^usage: vosgrave ' "$work/err" || fail "'$arguments' gave no usage lines"
done
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" --help >"$work/out" 2>"$work/err" \
    || fail "--help failed: $(cat "$work/err")"
grep -q -- '^  --open ' "$work/out" || fail "--help does not tell --open"

# --- settings and --open, as a session starts the program -------------------
start_virtual_display 800x600x24 "$work/xvfb.log"
audio_stack_start || fail "the private audio stack did not start"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_tray_host "$work/trayer.log"

# The tray icon shows the state's colour, brightest at its edge: #0000F9
# closed, #00F900 listening, #F90000 recording.
icon_shows() {
    import -window "$(tray_icon_window)" -depth 8 txt:- 2>/dev/null \
        | awk -v want="$1" 'NR > 1 && $3 == want { found = 1 } END { exit !found }'
}
wait_icon() {
    until_true 10 icon_shows "$1" || fail "the tray icon never showed $1 ($2)"
}
# The program's visible top-level windows but its tray icon: what it shows.
shown_windows() {
    xdotool search --onlyvisible --name '^vosgrave$' 2>/dev/null | grep -vx "$(printf '%d' "$(tray_icon_window)")" || true
}
shows_window() { [ -n "$(shown_windows)" ]; }

mkdir "$work/recordings"
# Among them the toolkit's own options, as a desktop session restarts the
# program: they are the application object's, not bad usage.
"$program" -session vosgrave-test --open --out "$work/recordings" -style Fusion --high-quality --pre 2 --post 3 --limit=-20dB \
    >"$work/vosgrave.log" 2>&1 &
recorder=$!
pids+=("$recorder")
until_true 10 has_tray_icon || fail "the tray icon was never embedded"
wait_icon "#00F900" "listening at once"
! shows_window || fail "--open showed a window"
grep -q '^vosgrave: --limit -20dB: Limit [0-9]* (' "$work/vosgrave.log" || fail "the Limit of -20dB was not told"

# One second of a tone at -6 dBFS, far above the Limit's -20 dBFS.
audio_feed python3 -c '
import math, struct, sys
sys.stdout.buffer.write(struct.pack("<44100h", *(round(16384 * math.sin(2 * math.pi * 441 * i / 44100)) for i in range(44100))))'
wait_icon "#F90000" "recording"
wait_icon "#00F900" "the recording ended after its post-record"
recordings=("$work"/recordings/*/*.wav)
[ -f "${recordings[0]}" ] || fail "no recording in the --out folder"
[ "${#recordings[@]}" -eq 1 ] || fail "more than one recording: ${recordings[*]}"
python3 - "${recordings[0]}" <<'PY' || fail "the recording does not follow the options"
import sys, wave
with wave.open(sys.argv[1], "rb") as recording:
    rate, seconds = recording.getframerate(), recording.getnframes() / recording.getframerate()
# 2 s before the tone, its 1 s in whole blocks of 0.2 s, 3 s after it.
if rate != 44100 or not 5.6 <= seconds <= 6.6:
    sys.exit("%d Hz, %.2f s; --high-quality --pre 2 --post 3 give 44100 Hz and about 6 s" % (rate, seconds))
PY
kill -TERM "$recorder"
status=0
wait "$recorder" || status=$?
unset 'pids[-1]'
[ "$status" -eq 0 ] || fail "SIGTERM ended the program with status $status"

# A device chosen by name that refuses the capture format: the message of a
# failed Open, at once, and the icon stays blue.
"$program" --audio portaudio --device only48k --open >"$work/vosgrave.log" 2>&1 &
pids+=($!)
until_true 10 has_tray_icon || fail "the tray icon was never embedded"
until_true 10 shows_window || fail "no message came for the device that cannot open"
icon_shows "#0000F9" || fail "the icon is not blue after the failed open"
