#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR] [OUT_DIR]
#
# Shows the recorder as its users see it, on a virtual display and a session
# bus of its own with a tray host and a private audio stack, and takes
# screenshots into OUT_DIR (default BUILD_DIR/screenshots):
#   tray-closed.png, tray-armed.png, tray-recording.png   the tray icon in each state
#   setup-closed.png, setup-armed.png, setup-recording.png the Setup dialog
#   menu-xembed.png, about.png                             the icon's menu on an XEmbed tray
#                                                          (trayer), the About dialog
#   setup-and-about.png                                    About opened from the menu over Setup
#   menu-statusnotifier.png                                the icon's menu as a StatusNotifier
#                                                          panel shows it (xfce4-panel)
#   setup-dejavu.png                                       Setup where DejaVu Sans is the only font
#   no-tray.png                                            the window shown without a tray host
# It drives the program with the mouse and keys like a user, and fails when the
# icon never reaches the panel, a window never appears, Setup is kept off the
# taskbar or the program does not end through Exit. Needs xvfb, trayer,
# xdotool, imagemagick, x11-utils, dbus-daemon, python3-dbus, python3-gi,
# pulseaudio and sox (scripts/install-deps.sh installs them); without
# xfce4-panel, Setup in DejaVu Sans is shown on trayer, and there is no
# picture of a StatusNotifier panel's menu.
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
import -window root -crop 200x160+600+0 +repage "$out/menu-xembed.png"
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

kill "$tray_host"
wait "$tray_host" 2>/dev/null || true

# A StatusNotifier panel, xfce4-panel, draws the icon's menu itself from what
# the recorder hands it over the bus. The recorder runs where DejaVu Sans is
# the only font, as on a desktop without the dialog font's package.
dejavu_only="FONTCONFIG_FILE=$here/../tests/app/qt/dejavu-only-fonts.conf"
if start_xfce_panel "$work/xfce4-panel.log"; then
    (cd "$work" && exec env "$dejavu_only" ./vosgrave) >"$work/vosgrave.log" 2>&1 &
    recorder=$!
    pids+=("$recorder")
    until_true 10 has_status_notifier_item || fail "the icon never reached xfce4-panel"
    # The icon in the panel's notification area: its blue, brightest at its edge.
    until_true 10 colour_at "#0000F9" 800x28+0+0 || fail "xfce4-panel shows no icon"
    read -r icon_x icon_y < <(colour_at "#0000F9" 800x28+0+0)
    icon_x=$((icon_x + 7))
    icon_y=$((icon_y + 7))
    xdotool mousemove "$icon_x" "$icon_y" click 1
    setup=$(wait_window Setup)
    sleep 0.3
    shoot_window "$setup" setup-dejavu.png
    xdotool mousemove --window "$setup" 10 10 click 1
    xdotool key Escape
    until_true 5 no_window Setup || fail "Escape did not close Setup"
    sleep 0.5
    xdotool mousemove "$icon_x" "$icon_y" click 3
    sleep 0.5
    import -window root -crop 200x140+0+0 +repage "$out/menu-statusnotifier.png"
    # The panel's menu takes the keys: Setup, About, the separator skipped, Exit.
    xdotool key Down Down Down Return
    until_true 10 ended "$recorder" || fail "Exit from xfce4-panel's menu did not end the recorder"
    status=0
    wait "$recorder" || status=$?
    [ "$status" -eq 0 ] || fail "the recorder ended with status $status"
else
    echo "screenshots: xfce4-panel is not installed: no picture of a StatusNotifier panel's menu;" \
        "Setup in DejaVu Sans on trayer" >&2
    start_tray_host "$work/trayer.log"
    (cd "$work" && exec env "$dejavu_only" ./vosgrave) >"$work/vosgrave.log" 2>&1 &
    recorder=$!
    pids+=("$recorder")
    until_true 10 has_tray_icon || fail "the tray icon was never embedded"
    xdotool mousemove --window "$(tray_icon_window)" 11 15 click 1
    setup=$(wait_window Setup)
    sleep 0.3
    shoot_window "$setup" setup-dejavu.png
    kill -TERM "$recorder"
    wait "$recorder" || fail "SIGTERM did not end the recorder cleanly"
fi
kill "$tray_host"
wait "$tray_host" 2>/dev/null || true

# Without a tray host the recorder shows a window of its own, once it has
# waited for one a few seconds.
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
