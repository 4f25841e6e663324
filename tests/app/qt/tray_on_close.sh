#!/usr/bin/env bash
# tray_on_close.sh VOSGRAVE SCENE
#
# The tray program with --on-close, as a user who has each recording sent on
# meets it: on a virtual display with an XEmbed tray host and a private audio
# stack, started with --open --out "DIR WITH A BLANK" --on-close SCRIPT, two
# bursts of a loud tone fed, one recording each. SCENE is one of:
#   runs    SCRIPT notes its arguments: it ran once per recording, with the
#           recording's full path as its one argument, and no box opened
#   fails   SCRIPT ends with status 3: each failure is said on stderr, one
#           "WARNING : On Close Command." box opens for the first, none for the
#           second, and both recordings are made all the same
#   hangs   SCRIPT never ends by itself: SIGTERM still ends the program soon
#           with status 0, saying on stderr that it left the script running
# SIGTERM ends the program with status 0. Needs what scripts/screenshots.sh needs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../../scripts
usage="usage: tray_on_close.sh VOSGRAVE runs|fails|hangs"
program=${1:?$usage}
scene_name=${2:?$usage}
[ -x "$program" ] || { echo "tray_on_close: $program is not built" >&2; exit 1; }
case $scene_name in runs | fails | hangs) ;; *) echo "$usage" >&2; exit 2 ;; esac

# shellcheck source=../../../scripts/audio-stack.sh
source "$scripts/audio-stack.sh"

# shellcheck source=../../../scripts/screenshot-support.sh
source "$scripts/screenshot-support.sh"
begin_scene "tray_on_close $scene_name"

start_virtual_display 800x600x24 "$work/xvfb.log"
audio_stack_start || fail "the private audio stack did not start"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_tray_host "$work/trayer.log"

# SCRIPT: one line per run, its argument count and then each argument.
on_close=$work/on-close.sh
case $scene_name in
runs) printf '#!/bin/sh\necho "$# $*" >>"%s/runs"\n' "$work" >"$on_close" ;;
fails) printf '#!/bin/sh\necho "$# $*" >>"%s/runs"\nexit 3\n' "$work" >"$on_close" ;;
hangs) printf '#!/bin/sh\necho $$ >>"%s/hanging"\nexec sleep 600\n' "$work" >"$on_close" ;;
esac
chmod +x "$on_close"
recordings_folder="$work/my recordings"
mkdir "$recordings_folder"

feed_tone() {
    audio_feed python3 -c '
import math, struct, sys
tone = struct.pack("<44100h", *(round(29200 * math.sin(2 * math.pi * 441 * i / 44100)) for i in range(44100)))
sys.stdout.buffer.write(tone * int(sys.argv[1]))' "$1"
}
# The tray icon's colour, brightest at its edge: #00F900 listening, #F90000 recording.
icon_shows() {
    import -window "$(tray_icon_window)" -depth 8 txt:- 2>/dev/null \
        | awk -v want="$1" 'NR > 1 && $3 == want { found = 1 } END { exit !found }'
}
wait_icon() {
    until_true 20 icon_shows "$1" || fail "the tray icon never showed $1 ($2)"
}
# The program's message boxes: its visible top-level windows titled with its
# name, but its tray icon.
boxes() {
    xdotool search --onlyvisible --name '^vosgrave$' 2>/dev/null | grep -vx "$(printf '%d' "$(tray_icon_window)")" || true
}
box_count() { boxes | grep -c . || true; }
shows_box() { [ "$(box_count)" -gt 0 ]; }
line_count() { if [ -f "$1" ]; then grep -c . "$1"; else echo 0; fi; }
has_lines() { [ "$(line_count "$1")" -ge "$2" ]; }
failures_said() { [ "$(grep -c 'exit status 3$' "$work/vosgrave.log")" -ge "$1" ]; }
record_burst() {
    feed_tone 2
    wait_icon "#F90000" "recording burst $1"
    wait_icon "#00F900" "burst $1 recorded"
}

"$program" --open --out "$recordings_folder" --on-close "$on_close" >"$work/vosgrave.log" 2>&1 &
recorder=$!
pids+=("$recorder")
until_true 10 has_tray_icon || fail "the tray icon was never embedded"
wait_icon "#00F900" "listening at once"

record_burst 1
case $scene_name in
runs | fails)
    until_true 10 has_lines "$work/runs" 1 || fail "SCRIPT did not run on the first recording"
    if [ "$scene_name" = fails ]; then
        until_true 10 shows_box || fail "no box came for the failed SCRIPT"
        # The box waits for the user while the program records on.
        wait_icon "#00F900" "listening under the box"
    fi
    record_burst 2
    until_true 10 has_lines "$work/runs" 2 || fail "SCRIPT did not run on the second recording"
    if [ "$scene_name" = fails ]; then
        # Told under the first box: the program looks for the programs' ends
        # while a box waits.
        until_true 10 failures_said 2 || fail "the second failure was not said while the box was open"
    fi
    # Longer than a poll takes to come round: a late second box would be open.
    sleep 2
    ;;
hangs)
    until_true 10 has_lines "$work/hanging" 1 || fail "SCRIPT did not start on the recording"
    ;;
esac
boxes_open=$(box_count)

kill -TERM "$recorder"
until_true 15 ended "$recorder" || fail "SIGTERM did not end the program while SCRIPT ran"
status=0
wait "$recorder" || status=$?
unset 'pids[-1]'
[ "$status" -eq 0 ] || fail "SIGTERM ended the program with status $status"

recordings=("$recordings_folder"/*/*.wav)
case $scene_name in
runs | fails)
    [ "${#recordings[@]}" -eq 2 ] || fail "not 2 recordings: ${recordings[*]}"
    expected=$(printf '1 %s\n' "${recordings[@]}")
    [ "$(sort "$work/runs")" = "$expected" ] \
        || fail "SCRIPT ran with $(cat "$work/runs"), not once with each recording's path: $expected"
    ;;
esac
case $scene_name in
runs)
    [ "$boxes_open" -eq 0 ] || fail "$boxes_open boxes opened while SCRIPT succeeded"
    ! grep -q -- "--on-close" "$work/vosgrave.log" || fail "a successful SCRIPT was said on stderr"
    ;;
fails)
    [ "$boxes_open" -eq 1 ] || fail "$boxes_open boxes are open after two failures, not one"
    for recording in "${recordings[@]}"; do
        grep -qxF "vosgrave: --on-close: $recording: exit status 3" "$work/vosgrave.log" \
            || fail "the failure on $recording was not said on stderr"
    done
    ;;
hangs)
    hanging=$(cat "$work/hanging")
    grep -qF "still running at the end, left to run (process $hanging)" "$work/vosgrave.log" \
        || fail "the end did not say which SCRIPT it left"
    kill -0 "$hanging" || fail "the script left running was killed"
    kill "$hanging"
    ;;
esac
