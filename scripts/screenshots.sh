#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR] [OUT_DIR]
#
# Shows the recorder as its users see it, on a virtual display with a tray
# host and a private audio stack, and takes screenshots into OUT_DIR (default
# BUILD_DIR/screenshots):
#   tray-closed.png, tray-armed.png, tray-recording.png   the tray icon in each state
#   setup-closed.png, setup-armed.png, setup-recording.png the Setup dialog
#   menu.png, about.png                                    the tray menu, the About dialog
#   setup-and-about.png                                    About opened from the menu over Setup
#   no-tray.png                                            the window shown without a tray host
# It drives the program with the mouse and keys like a user, and fails when the
# icon is never embedded, a window never appears, Setup is kept off the taskbar
# or the program does not end through Exit. Needs xvfb, trayer, xdotool,
# imagemagick, x11-utils, pulseaudio and sox (scripts/install-deps.sh installs
# them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$build/screenshots}" && cd "${2:-$build/screenshots}" && pwd)
program="$build/app/qt/vosgrave"
[ -x "$program" ] || { echo "screenshots: $program is not built" >&2; exit 1; }

# shellcheck source=audio-stack.sh
source "$here/audio-stack.sh"

# shellcheck source=screenshot-support.sh
source "$here/screenshot-support.sh"
begin_scene screenshots

start_virtual_display 800x600x24 "$work/xvfb.log"

audio_stack_start || fail "the private audio stack did not start"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The recorder keeps its recordings beside its executable.
cp "$program" "$work/vosgrave"

shoot_window() { import -window "$1" "$out/$2"; }
shoot_tray() {
    # The icon's place in the tray host, enlarged so that its 16 pixels show.
    local geometry
    geometry=$(xwininfo -id "$icon" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /Width:/ { w = $2 } /Height:/ { h = $2 } END { printf "%dx%d+%d+%d", w + 8, h + 2, x - 4, y - 1 }')
    import -window root -crop "$geometry" +repage -filter point -resize 400% "$out/$1"
}

start_tray_host "$work/trayer.log"
(cd "$work" && exec ./vosgrave) >"$work/vosgrave.log" 2>&1 &
recorder=$!
pids+=("$recorder")
until_true 10 has_tray_icon || fail "the tray icon was never embedded"
icon=$(tray_icon_window)
sleep 0.5
xdotool mousemove --window "$icon" 8 8
shoot_tray tray-closed.png

# Left click: Setup. Open listens to the stack's silent default source.
xdotool mousemove --window "$icon" 11 15 click 1
setup=$(wait_window Setup)
! skips_taskbar "$setup" && ! is_transient "$setup" || fail "Setup is kept off the taskbar"
sleep 0.3
shoot_window "$setup" setup-closed.png
xdotool mousemove --window "$setup" "$device_x" "$device_y" click 1
wait_lamp "$setup" "#00FF00"
sleep 0.5
shoot_window "$setup" setup-armed.png
shoot_tray tray-armed.png

# A loud tone into the stack: a recording starts.
audio_feed sox -n -t raw -r 44100 -e signed -b 16 -c 1 - synth 30 sine 440 vol 0.9
wait_lamp "$setup" "#FF0000"
sleep 0.3
shoot_window "$setup" setup-recording.png
shoot_tray tray-recording.png
kill "$AUDIO_FEED_PID" 2>/dev/null || true
wait "$AUDIO_FEED_PID" 2>/dev/null || true
unset AUDIO_FEED_PID
wait_lamp "$setup" "#00FF00"
xdotool mousemove --window "$setup" "$device_x" "$device_y" click 1
wait_lamp "$setup" "#0000FF"

# The menu works while Setup is open: About opens over it.
xdotool mousemove --window "$icon" 11 15 click 3
sleep 0.5
xdotool key Down Down Return
about=$(wait_window "About Vosgrave")
sleep 0.3
import -window root "$out/setup-and-about.png"
xdotool key Escape
until_true 5 no_window "About Vosgrave" || fail "Escape did not close About"
xdotool mousemove --window "$setup" 10 10 click 1
xdotool key Escape
until_true 5 no_window Setup || fail "Escape did not close Setup"

# Right click: the menu; About through it.
xdotool mousemove --window "$icon" 11 15 click 3
sleep 0.5
import -window root -crop 200x160+600+0 +repage "$out/menu.png"
xdotool key Down Down Return
about=$(wait_window "About Vosgrave")
sleep 0.3
shoot_window "$about" about.png
xdotool key Escape
until_true 5 no_window "About Vosgrave" || fail "Escape did not close About"

# Exit through the menu ends the program.
xdotool mousemove --window "$icon" 11 15 click 3
sleep 0.5
xdotool key Up Return
status=0
until_true 10 ended "$recorder" || fail "Exit did not end the recorder"
wait "$recorder" || status=$?
[ "$status" -eq 0 ] || fail "the recorder ended with status $status"
ls "$work"/*/*.wav >/dev/null 2>&1 || fail "no recording was made"

# Without a tray host the recorder shows a window of its own.
kill "$tray_host"
wait "$tray_host" 2>/dev/null || true
(cd "$work" && exec ./vosgrave) >"$work/vosgrave-no-tray.log" 2>&1 &
recorder=$!
pids+=("$recorder")
window=$(wait_window Vosgrave)
sleep 0.3
shoot_window "$window" no-tray.png
kill -TERM "$recorder"
status=0
wait "$recorder" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM did not end the recorder cleanly (status $status)"

echo "Screenshots in $out:"
ls -1 "$out"
