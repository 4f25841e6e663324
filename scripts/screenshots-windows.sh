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
#   tray-96dpi.png, setup-96dpi.png ... 144dpi, 192dpi    the tray icon and Setup at 100, 150, 200 %
# BUILD_DIR is a Windows build (make windows). It drives the program with the
# mouse and keys like a user, and fails when the icon never shows, a window
# never appears, Setup is kept off the taskbar or the program does not end
# through Exit. Without a window manager wine shows the dialogs' client areas
# only (no caption bar). Uses its own wine prefix (WINEPREFIX if set, left at
# 96 dpi) with the dialog font mapped to IPAPGothic. Needs xvfb, xdotool, imagemagick,
# x11-utils, pulseaudio, sox and wine64.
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
# shellcheck source=screenshot-support.sh
source "$here/screenshot-support.sh"
begin_scene screenshots-windows

own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
    own_prefix=$work/prefix
    export WINEPREFIX=$own_prefix
fi
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
# Wine's own processes end with the prefix's server, before the audio stack.
cleanup() {
    stop_started
    "$wineserver" -k 2>/dev/null || true
    end_scene
}
trap cleanup EXIT

# Room for Setup at 200 %.
start_virtual_display 1280x1024x24 "$work/xvfb.log"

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

window_origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }'; }
shoot_window() { import -window "$1" "$out/$2"; }
# The first icon of wine's tray window, enlarged so that its pixels show: 16
# of them at 96 dpi, the small-icon size of the prefix's DPI (DPI, default 96).
shoot_tray() {
    local dpi=${2:-96}
    read -r x y < <(window_origin "$tray")
    import -window root -crop $((24 * dpi / 96))x$((20 * dpi / 96))+"$x"+"$y" +repage -filter point -resize 400% \
        "$out/$1"
}
click_tray() {
    read -r x y < <(window_origin "$tray")
    xdotool mousemove $((x + 10)) $((y + 10)) click "$1"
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
# Owned by the tray window, it is transient for it on the display, as an owned
# window is; its own taskbar button is what WS_EX_APPWINDOW asks for.
! skips_taskbar "$setup" || fail "Setup is kept off the taskbar"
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
# A click on its margin first: the keys go to the window that has the focus.
click_in "$about" 4 4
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

# The tray icon and Setup at 100, 150 and 200 %. Wine reads the DPI when the
# prefix's wineserver starts, so the server is ended after each change.
set_dpi() {
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 \
        || fail "LogPixels $1 was not set"
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w
}
for dpi in 96 144 192; do
    set_dpi "$dpi"
    (cd "$work" && exec "$wine" vosgrave.exe) >>"$work/vosgrave.log" 2>&1 &
    recorder=$!
    pids+=("$recorder")
    tray=$(wait_window "Wine System Tray")
    sleep 1
    shoot_tray "tray-${dpi}dpi.png" "$dpi"
    click_tray 1
    setup=$(wait_window Setup)
    xdotool windowmove "$setup" 240 160
    sleep 0.5
    shoot_window "$setup" "setup-${dpi}dpi.png"
    click_in "$setup" 4 4
    xdotool key Escape
    until_true 5 no_window Setup || fail "Escape did not close Setup at $dpi dpi"
    click_tray 3
    sleep 0.7
    xdotool key Up Return
    status=0
    until_true 15 ended "$recorder" || fail "Exit did not end the recorder at $dpi dpi"
    wait "$recorder" || status=$?
    [ "$status" -eq 0 ] || fail "the recorder ended with status $status at $dpi dpi"
done
set_dpi 96

echo "Screenshots in $out:"
ls -1 "$out"
