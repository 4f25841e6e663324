#!/usr/bin/env bash
# screenshots-windows.sh [BUILD_DIR] [OUT_DIR]
#
# Shows the Windows tray program as its users see it, under wine on a virtual
# display with wine's own tray and a private audio stack (WinMM reaches it
# through wine's PulseAudio driver), and takes screenshots into OUT_DIR
# (default BUILD_DIR/screenshots-windows):
#   tray-closed.png, tray-armed.png, tray-recording.png   the tray icon in each state
#   setup-closed.png, setup-armed.png, setup-recording.png the Setup dialog
#   menu.png, about.png                                    the tray menu, the About dialog
# BUILD_DIR is a Windows build (make windows). It drives the program with the
# mouse and keys like a user, and fails when the icon never shows, a window
# never appears or the program does not end through Exit. Without a window
# manager wine shows the dialogs' client areas only (no caption bar). Uses its
# own wine prefix (WINEPREFIX if set) with the dialog font mapped to IPAPGothic.
# Needs xvfb, xdotool, imagemagick, x11-utils, pulseaudio, sox and wine64.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-windows}" && pwd)
out=$(mkdir -p "${2:-$build/screenshots-windows}" && cd "${2:-$build/screenshots-windows}" && pwd)
program="$build/app/win32/vosgrave.exe"
[ -f "$program" ] || { echo "screenshots-windows: $program is not built" >&2; exit 1; }
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# shellcheck source=audio-stack.sh
source "$here/audio-stack.sh"

work=$(mktemp -d /tmp/vgwinshots.XXXXXX)
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
    own_prefix=$work/prefix
    export WINEPREFIX=$own_prefix
fi
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    "$wineserver" -k 2>/dev/null || true
    audio_stack_stop
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "screenshots-windows: $*" >&2; exit 1; }

# until_true SECONDS COMMAND...: retries the command every 0.1 s.
until_true() {
    local tries=$(($1 * 10))
    shift
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
until_true 10 xdpyinfo || fail "the virtual display did not start"

# The audio stack first: the program's process must find PULSE_SERVER.
audio_stack_start || fail "the private audio stack did not start"

# The templates name the Japanese dialog font; IPAPGothic stands in for it, as
# in the tests, so that dialog units come out as on the Qt side.
"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || true
python3 - "$work/fonts.reg" <<'PYTHON'
import sys
text = ('Windows Registry Editor Version 5.00\r\n\r\n'
        '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
        '"\uff2d\uff33 \uff30\u30b4\u30b7\u30c3\u30af"="IPAPGothic"\r\n')
open(sys.argv[1], 'wb').write(b'\xff\xfe' + text.encode('utf-16-le'))
PYTHON
"$wine" regedit /S "Z:${work//\//\\}\\fonts.reg" >/dev/null 2>&1 || fail "the font replacement was not set"

# The recorder keeps its recordings beside its executable.
cp "$program" "$work/vosgrave.exe"

# The id of the visible window titled $1.
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
no_window() { [ -z "$(window_named "$1")" ]; }
wait_window() {
    local id=""
    for _ in $(seq 100); do
        id=$(window_named "$1")
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    fail "no window \"$1\" appeared"
}
window_origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }'; }
# A child that has ended stays a zombie until it is waited for.
ended() { [ ! -e "/proc/$1" ] || awk '{ exit !($3 == "Z") }' "/proc/$1/stat"; }
shoot_window() { import -window "$1" "$out/$2"; }
# The first icon of wine's tray window, enlarged so that its 16 pixels show.
shoot_tray() {
    read -r x y < <(window_origin "$tray")
    import -window root -crop 24x20+"$x"+"$y" +repage -filter point -resize 400% "$out/$1"
}
click_tray() {
    read -r x y < <(window_origin "$tray")
    xdotool mousemove $((x + 10)) $((y + 10)) click "$1"
}
# The dialogs' client areas in pixels: dialog units of IPAPGothic 9 pt (7 x 13 base units).
px_x() { echo $((($1 * 7 + 2) / 4)); }
px_y() { echo $((($1 * 13 + 4) / 8)); }
device_x=$(($(px_x 200) + $(px_x 50) / 2))
device_y=$(($(px_y 150) + $(px_y 14) / 2))
lamp_x=$(($(px_x 225) + 24))
lamp_y=$(($(px_y 15) + 24))
lamp_colour() {
    import -window "$1" -crop 1x1+"$lamp_x"+"$lamp_y" -depth 8 txt:- | awk 'NR == 2 { print $3 }'
}
wait_lamp() {
    local setup=$1 want=$2
    for _ in $(seq 100); do
        [ "$(lamp_colour "$setup")" = "$want" ] && return 0
        sleep 0.1
    done
    fail "the lamp never showed $want (it shows $(lamp_colour "$setup"))"
}
click_in() {
    read -r x y < <(window_origin "$1")
    xdotool mousemove $((x + $2)) $((y + $3)) click 1
}

(cd "$work" && exec "$wine" vosgrave.exe) >"$work/vosgrave.log" 2>&1 &
recorder=$!
pids+=("$recorder")
tray=$(wait_window "Wine System Tray")
sleep 1
shoot_tray tray-closed.png

# Left click: Setup. Open listens to the stack's default source, the silent monitor.
click_tray 1
setup=$(wait_window Setup)
# Without a window manager it opens over the tray, at the top-left corner.
xdotool windowmove "$setup" 240 160
sleep 0.5
shoot_window "$setup" setup-closed.png
click_in "$setup" "$device_x" "$device_y"
wait_lamp "$setup" "#00FF00"
sleep 0.5
shoot_window "$setup" setup-armed.png
shoot_tray tray-armed.png

# A loud tone into the stack: a recording starts.
audio_feed sox -n -t raw -r 44100 -e signed -b 16 -c 1 - synth 30 sine 440 vol 0.9
wait_lamp "$setup" "#FF0000"
sleep 0.5
shoot_window "$setup" setup-recording.png
shoot_tray tray-recording.png
kill "$AUDIO_FEED_PID" 2>/dev/null || true
wait "$AUDIO_FEED_PID" 2>/dev/null || true
unset AUDIO_FEED_PID
wait_lamp "$setup" "#00FF00"
click_in "$setup" "$device_x" "$device_y"
wait_lamp "$setup" "#0000FF"
click_in "$setup" "$(($(px_x 110) + 20))" "$(($(px_y 185) + 10))"
until_true 5 no_window Setup || fail "OK did not close Setup"

# Right click: the menu; About through it.
click_tray 3
sleep 0.7
read -r x y < <(window_origin "$tray")
import -window root -crop 160x120+"$x"+"$y" +repage "$out/menu.png"
xdotool key Down Down Return
about=$(wait_window "About Vosgrave")
sleep 0.5
shoot_window "$about" about.png
xdotool key Escape
until_true 5 no_window "About Vosgrave" || fail "Escape did not close About"

# Exit through the menu ends the program.
click_tray 3
sleep 0.7
xdotool key Up Return
status=0
until_true 15 ended "$recorder" || fail "Exit did not end the recorder"
wait "$recorder" || status=$?
[ "$status" -eq 0 ] || fail "the recorder ended with status $status"
ls "$work"/*/*.wav >/dev/null 2>&1 || fail "no recording was made"

echo "Screenshots in $out:"
ls -1 "$out"
