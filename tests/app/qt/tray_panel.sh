#!/usr/bin/env bash
# tray_panel.sh VOSGRAVE PANEL SCENE
#
# The tray program on a panel of either kind, as its users meet it, on a
# virtual display and a session bus of its own. PANEL is statusnotifier (the
# tests' own StatusNotifier host, which reads the icon's menu over the bus and
# chooses in it as Plasma, Xfce and GNOME's AppIndicator extension do), xfce
# (xfce4-panel with its notification area, a StatusNotifier panel that draws
# the menu itself) or xembed (trayer); on the last two the icon is clicked
# with xdotool and the menu worked with the keys. SCENE is one of:
#   menu            the menu reads Setup, About, a separator, Exit (a right
#                   click handed over to the program pops it up); a left click
#                   opens Setup; Setup and Exit are ignored while Setup is open,
#                   About opens over it; each command opens its window; Exit
#                   ends the program with status 0, and no window of its own
#                   ever showed beside the icon
#   exit-recording  started with --open, a tone fed: the icon turns green, then
#                   red; Exit from the menu ends the program with status 0 and
#                   leaves one complete recording
#   late-panel      started before any panel: after its wait the program shows
#                   its own window; the panel starts, and the icon takes the
#                   window's place; Exit from the icon's menu ends the program
# Needs what scripts/screenshots.sh needs; the xfce scenes also xfce4-panel,
# and are skipped (status 77) without it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../../scripts
usage="usage: tray_panel.sh VOSGRAVE statusnotifier|xembed|xfce menu|exit-recording|late-panel"
program=${1:?$usage}
panel=${2:?$usage}
scene_name=${3:?$usage}
[ -x "$program" ] || { echo "tray_panel: $program is not built" >&2; exit 1; }
case $panel in statusnotifier | xembed | xfce) ;; *) echo "$usage" >&2; exit 2 ;; esac
# A machine without the desktop's panel skips its scenes (status 77).
if [ "$panel" = xfce ] && ! command -v xfce4-panel >/dev/null; then
    echo "tray_panel: xfce4-panel is not installed" >&2
    exit 77
fi

# shellcheck source=../../../scripts/audio-stack.sh
source "$scripts/audio-stack.sh"

# shellcheck source=../../../scripts/screenshot-support.sh
source "$scripts/screenshot-support.sh"
begin_scene "tray_panel $panel $scene_name"

start_virtual_display 800x600x24 "$work/xvfb.log"
start_session_bus
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# --- what the user does, on each kind of panel --------------------------------
start_panel() {
    case $panel in
    statusnotifier) start_status_notifier_host "$work/panel.log" ;;
    xembed) start_tray_host "$work/panel.log" ;;
    xfce) start_xfce_panel "$work/panel.log" ;;
    esac
}
has_icon() {
    case $panel in
    statusnotifier) has_status_notifier_item ;;
    xembed) has_tray_icon ;;
    xfce) has_status_notifier_item && xfce_icon_at >/dev/null ;;
    esac
}
# Where xfce4-panel draws the icon, "X Y" on the screen: the first pixel of
# the state's colour in the panel's strip along the top.
xfce_icon_at() {
    local colour
    for colour in "#0000F9" "#00F900" "#F90000"; do
        colour_at "$colour" 800x28+0+0 && return 0
    done
    return 1
}
point_at_icon() {
    if [ "$panel" = xembed ]; then
        xdotool mousemove --window "$(tray_icon_window)" 11 15
    else
        local x y
        read -r x y < <(xfce_icon_at)
        xdotool mousemove $((x + 7)) $((y + 7))
    fi
}
left_click_icon() {
    if [ "$panel" = statusnotifier ]; then
        status_notifier activate
    else
        point_at_icon
        xdotool click 1
    fi
}
# A menu, the program's own on an XEmbed tray or the one xfce4-panel draws:
# a shown top-level window that bypasses window managers, as popups do, taller
# than a tooltip or a panel.
menu_shows() {
    local id
    for id in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
        xwininfo -id "$id" 2>/dev/null | awk '
            /Map State:/ { shown = $3 == "IsViewable" }
            /Override Redirect State:/ { bypasses = $4 == "yes" }
            /Height:/ { tall = $2 >= 50 }
            END { exit !(shown && bypasses && tall) }' && return 0
    done
    return 1
}
# choose LABEL: the menu's entry, as the panel offers it: a StatusNotifier
# host of the tests' own chooses it over the bus; on the others a right click
# opens the menu, and the keys reach the entry (the toolkit's menu wraps
# round from Up; xfce4-panel's skips the separator).
declare -A menu_keys
if [ "$panel" = xfce ]; then
    menu_keys=([Setup]="Down Return" [About]="Down Down Return" [Exit]="Down Down Down Return")
else
    menu_keys=([Setup]="Down Return" [About]="Down Down Return" [Exit]="Up Return")
fi
choose() {
    if [ "$panel" = statusnotifier ]; then
        status_notifier click "$1" || fail "the panel could not choose $1"
        return
    fi
    # A second press within the double-click time (400 ms) is a double
    # click, which opens no menu.
    sleep 0.5
    point_at_icon
    xdotool click 3
    until_true 20 menu_shows || fail "a right click on the icon showed no menu"
    # shellcheck disable=SC2086  # the keys, one word each
    xdotool key ${menu_keys[$1]}
    until_true 20 eval '! menu_shows' || fail "the menu stayed open after $1"
}
# icon_shows RRGGBB: the icon holds a pixel of the state's colour, brightest
# at its edge: 0000F9 closed, 00F900 listening, F90000 recording.
icon_shows() {
    if [ "$panel" != xembed ]; then
        status_notifier icon-has "$1"
    else
        import -window "$(tray_icon_window)" -depth 8 txt:- 2>/dev/null \
            | awk -v want="#$1" 'NR > 1 && $3 == want { found = 1 } END { exit !found }'
    fi
}
wait_icon_colour() { until_true 20 icon_shows "$1" || fail "the icon never showed #$1 ($2)"; }
start_recorder() {
    "$program" "$@" >"$work/vosgrave.log" 2>&1 &
    recorder=$!
    pids+=("$recorder")
}
# exit_through_menu: Exit chosen, and the program ends with status 0.
exit_through_menu() {
    choose Exit
    until_true 20 ended "$recorder" || fail "Exit did not end the program"
    local status=0
    wait "$recorder" || status=$?
    unset 'pids[-1]'
    [ "$status" -eq 0 ] || fail "Exit ended the program with status $status"
}
windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }
# close_window TITLE: once it shows, Escape in it, and it is gone.
close_window() {
    local window
    window=$(wait_window "$1")
    xdotool mousemove --window "$window" 10 10 click 1
    xdotool key Escape
    until_true 10 no_window "$1" || fail "Escape did not close $1"
}
# The window the program shows without a notification area.
shows_own_window() { [ -n "$(window_named Vosgrave)" ]; }

case $scene_name in
menu)
    start_panel
    start_recorder
    until_true 30 has_icon || fail "the icon never reached the panel"
    icon_seen=$SECONDS
    if [ "$panel" = statusnotifier ]; then
        entries=$(status_notifier menu | paste -sd ' ') || fail "the panel could not read the menu"
        [ "$entries" = "Setup About - Exit" ] || fail "the panel reads the menu '$entries'"
        # A panel that draws no menus hands the right click over instead.
        status_notifier context
        until_true 20 menu_shows || fail "a right click handed over popped no menu up"
        xdotool key Escape
        until_true 20 eval '! menu_shows' || fail "Escape did not close the menu"
    fi

    left_click_icon
    wait_window Setup >/dev/null
    # Setup and Exit are ignored while Setup is open, About while About is;
    # a command that opens a window comes after each, so once the window
    # shows, the commands before it have been taken.
    choose Setup
    choose Exit
    choose About
    wait_window "About Vosgrave" >/dev/null
    choose About
    close_window "About Vosgrave"
    choose About
    wait_window "About Vosgrave" >/dev/null
    [ "$(windows_named Setup)" -eq 1 ] || fail "Setup opened again while open"
    [ "$(windows_named "About Vosgrave")" -eq 1 ] || fail "About opened again while open"
    ! ended "$recorder" || fail "Exit ended the program while Setup was open"
    close_window "About Vosgrave"
    close_window Setup

    choose Setup
    close_window Setup

    # Past the wait for a notification area, the icon still stands alone.
    wait_over=$((icon_seen + 7 - SECONDS))
    [ "$wait_over" -le 0 ] || sleep "$wait_over"
    ! shows_own_window || fail "the program showed its own window beside the icon"
    exit_through_menu
    ;;

exit-recording)
    audio_stack_start || fail "the private audio stack did not start"
    start_panel
    mkdir "$work/recordings"
    start_recorder --open --out "$work/recordings"
    until_true 30 has_icon || fail "the icon never reached the panel"
    wait_icon_colour 00F900 "listening at once"
    # 20 s of a tone at -1 dBFS: stored at 0.8 of that, above the default
    # Limit's -6 dBFS.
    audio_feed python3 -c '
import math, struct, sys
tone = struct.pack("<44100h", *(round(29200 * math.sin(2 * math.pi * 441 * i / 44100)) for i in range(44100)))
sys.stdout.buffer.write(tone * 20)'
    wait_icon_colour F90000 "recording"
    exit_through_menu
    recordings=("$work"/recordings/*/*.wav)
    [ -f "${recordings[0]}" ] || fail "no recording was left"
    [ "${#recordings[@]}" -eq 1 ] || fail "more than one recording: ${recordings[*]}"
    python3 - "${recordings[0]}" <<'PY' || fail "Exit left an incomplete recording"
import struct, sys, wave
path = sys.argv[1]
data = open(path, "rb").read()
riff_size, data_size = struct.unpack_from("<I", data, 4)[0], struct.unpack_from("<I", data, 42)[0]
problems = []
if data[0:4] != b"RIFF" or data[8:12] != b"WAVE" or data[38:42] != b"data":
    problems.append("no 46-byte recording header: %r" % data[:46])
if riff_size != len(data) - 8 or data_size != len(data) - 46:
    problems.append("sizes %d and %d do not describe the %d bytes of the file" % (riff_size, data_size, len(data)))
with wave.open(path, "rb") as recording:
    rate, frames = recording.getframerate(), recording.readframes(recording.getnframes())
samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
# The stored tone: 0.8 of its 29200.
if rate != 22050 or not samples or max(map(abs, samples)) < 23000:
    problems.append("%d Hz, %d samples, none of the tone" % (rate, len(samples)))
for problem in problems:
    print("%s: %s" % (path, problem), file=sys.stderr)
sys.exit(1 if problems else 0)
PY
    ;;

late-panel)
    start_recorder
    until_true 20 shows_own_window || fail "without a panel the program showed no window of its own"
    ! has_icon || fail "an icon reached a panel that is not there"
    start_panel
    until_true 30 has_icon || fail "the icon never reached the panel started later"
    until_true 20 eval '! shows_own_window' || fail "the program's own window stayed beside the icon"
    exit_through_menu
    ;;

*)
    fail "$usage"
    ;;
esac
