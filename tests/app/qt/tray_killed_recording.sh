#!/usr/bin/env bash
# tray_killed_recording.sh VOSGRAVE
#
# The tray program killed with SIGKILL in the middle of a recording, as its
# users meet it: on a virtual display of its own with a tray host and a
# private audio stack, Setup opened from the icon, Open pressed, a loud signal
# fed; three and a half seconds into the recording the program is killed. The
# file it leaves must be readable to within its last second
# (killed_recording.py checks it against the fed signal). Needs what
# scripts/screenshots.sh needs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../../scripts
program=${1:?usage: tray_killed_recording.sh VOSGRAVE}
[ -x "$program" ] || { echo "tray_killed_recording: $program is not built" >&2; exit 1; }

# shellcheck source=../../../scripts/audio-stack.sh
source "$scripts/audio-stack.sh"

# shellcheck source=../../../scripts/screenshot-support.sh
source "$scripts/screenshot-support.sh"
begin_scene tray_killed_recording

python3 "$here/killed_recording.py" signal "$work/signal.raw"
start_virtual_display 800x600x24 "$work/xvfb.log"
audio_stack_start || fail "the private audio stack did not start"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The recorder keeps its recordings beside its executable.
cp "$program" "$work/vosgrave"
start_tray_host "$work/trayer.log"
(cd "$work" && exec ./vosgrave) >"$work/vosgrave.log" 2>&1 &
recorder=$!
pids+=("$recorder")
until_true 10 has_tray_icon || fail "the tray icon was never embedded"
icon=$(tray_icon_window)

# Left click: Setup; Open listens to the stack's default source, where the signal goes.
xdotool mousemove --window "$icon" 11 15 click 1
setup=$(wait_window Setup)
xdotool mousemove --window "$setup" "$device_x" "$device_y" click 1
wait_lamp "$setup" "#00FF00"
audio_feed cat "$work/signal.raw"
wait_lamp "$setup" "#FF0000"
sleep 3.5

kill -KILL "$recorder"
status=0
# The shell's own word on the kill is no news here.
{ wait "$recorder"; } 2>/dev/null || status=$?
unset 'pids[-1]'
[ "$status" -eq $((128 + 9)) ] || fail "the recorder ended with status $status before it was killed"

recordings=("$work"/*/*.wav)
[ -f "${recordings[0]}" ] || fail "no recording was left"
[ "${#recordings[@]}" -eq 1 ] || fail "more than one recording: ${recordings[*]}"
python3 "$here/killed_recording.py" check "${recordings[0]}" "$work/signal.raw" \
    || fail "the recording left by the kill is not readable to within its last second"
