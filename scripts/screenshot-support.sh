#!/usr/bin/env bash
# scripts/screenshot-support.sh - what the screenshot scripts share: a virtual
# display, waiting, finding windows by title, and dialog units in pixels.
#
# Sourced after the script has defined fail MESSAGE and an array pids, into
# which start_virtual_display puts the display server (the script stops them
# in reverse order at its end).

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

# start_virtual_display SIZE LOG: Xvfb on the first free display, exported as DISPLAY.
start_virtual_display() {
    local display=99
    while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do display=$((display + 1)); done
    export DISPLAY=:$display
    Xvfb "$DISPLAY" -screen 0 "$1" -nolisten tcp >"$2" 2>&1 &
    pids+=($!)
    until_true 10 xdpyinfo || fail "the virtual display did not start"
}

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

# A child that has ended stays a zombie until it is waited for.
ended() { [ ! -e "/proc/$1" ] || awk '{ exit !($3 == "Z") }' "/proc/$1/stat"; }

# Dialog units in pixels for IPAPGothic 9 pt, the dialog font's stand-in (7 x 13 base units).
px_x() { echo $((($1 * 7 + 2) / 4)); }
px_y() { echo $((($1 * 13 + 4) / 8)); }

# The Setup dialog's Open/Close button and the middle of its lamp, in pixels
# of its client area.
device_x=$(($(px_x 200) + $(px_x 50) / 2))
device_y=$(($(px_y 150) + $(px_y 14) / 2))
lamp_x=$(($(px_x 225) + 24))
lamp_y=$(($(px_y 15) + 24))
# lamp_colour WINDOW: the colour in the middle of the Setup dialog's lamp.
lamp_colour() {
    import -window "$1" -crop 1x1+"$lamp_x"+"$lamp_y" -depth 8 txt:- | awk 'NR == 2 { print $3 }'
}
# wait_lamp WINDOW COLOUR: up to 10 s for the lamp to show #RRGGBB.
wait_lamp() {
    local setup=$1 want=$2
    for _ in $(seq 100); do
        [ "$(lamp_colour "$setup")" = "$want" ] && return 0
        sleep 0.1
    done
    fail "the lamp never showed $want (it shows $(lamp_colour "$setup"))"
}
