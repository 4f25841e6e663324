#!/usr/bin/env bash
# tray_single_instance.sh VOSGRAVE
#
# One tray program at a time, on a virtual display with the tests'
# StatusNotifier host. Started by hand while one runs, a second copy shows
# "WARNING : Already Running." in its box and ends with status 3 once it is
# acknowledged, and the first runs on with its one icon; started with --open,
# as the login session starts it, the second says so on stderr alone and
# opens no window; --allow-second runs beside the first with an icon of its
# own; and a copy killed with SIGKILL keeps no next one from starting. Needs
# what scripts/screenshots.sh needs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../../scripts
program=${1:?usage: tray_single_instance.sh VOSGRAVE}
[ -x "$program" ] || { echo "tray_single_instance: $program is not built" >&2; exit 1; }

# shellcheck source=../../../scripts/audio-stack.sh
source "$scripts/audio-stack.sh"

# shellcheck source=../../../scripts/screenshot-support.sh
source "$scripts/screenshot-support.sh"
begin_scene tray_single_instance

start_virtual_display 800x600x24 "$work/xvfb.log"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_status_notifier_host "$work/panel.log"

icon_count() { status_notifier items 2>/dev/null | grep -c . || true; }
shows_icons() { [ "$(icon_count)" -eq "$1" ]; }
# Up once it takes SIGTERM as Exit: its handler is set when its window runs;
# a copy that only tells it is refused never sets it.
takes_sigterm() {
    [ "$(cat "/proc/$1/comm")" = vosgrave ] \
        && (($(awk '/^SigCgt:/ { print "0x" $2 }' "/proc/$1/status") & (1 << 14)))
}
# The visible window of process $1 titled "vosgrave": its message box.
box_of() { { xdotool search --onlyvisible --pid "$1" --name '^vosgrave$' 2>/dev/null || true; } | head -n 1; }
shows_box() { [ -n "$(box_of "$1")" ]; }

# start_copy LOG ARGUMENT...: a copy in the background, its pid in copy.
start_copy() {
    local log=$1
    shift
    "$program" "$@" >"$log" 2>&1 &
    copy=$!
    pids+=("$copy")
}
# reap PID: a copy that ends within 10 s, waited for, its exit status in
# status, and no longer among those stopped at the end.
reap() {
    until_true 10 ended "$1" || fail "copy $1 did not end"
    status=0
    wait "$1" || status=$?
    local kept=() pid
    for pid in "${pids[@]}"; do
        [ "$pid" = "$1" ] || kept+=("$pid")
    done
    pids=("${kept[@]}")
}
# stop_copy PID: SIGTERM ends it through Exit, with status 0.
stop_copy() {
    kill -TERM "$1"
    reap "$1"
    [ "$status" -eq 0 ] || fail "SIGTERM ended copy $1 with status $status"
}

start_copy "$work/vosgrave.log" --out "$work"
first=$copy
until_true 30 takes_sigterm "$first" || fail "the first copy did not start"
until_true 30 shows_icons 1 || fail "the first copy's icon never reached the panel"

# --- started by hand: the box, then the end ---------------------------------
start_copy "$work/second.log"
second=$copy
until_true 30 shows_box "$second" || fail "the second copy showed no box: $(cat "$work/second.log")"
takes_sigterm "$second" && fail "the second copy started its tray window"
box=$(box_of "$second")
xdotool mousemove --window "$box" 10 10 click 1
xdotool key Escape
reap "$second"
[ "$status" -eq 3 ] || fail "the second copy ended with status $status, not 3: $(cat "$work/second.log")"
takes_sigterm "$first" || fail "the first copy did not run on"
shows_icons 1 || fail "the panel shows $(icon_count) icons, not the first copy's one"

# --- started as at login: stderr alone, no window ----------------------------
status=0
timeout 20 "$program" --open --reconnect --out "$work" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 3 ] || fail "--open beside a running copy ended with status $status, not 3: $(cat "$work/err")"
[ "$(cat "$work/err")" = "WARNING : Already Running." ] \
    || fail "--open beside a running copy said on stderr: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "--open beside a running copy wrote to stdout: $(cat "$work/out")"

# --- --allow-second: a second copy runs beside the first -------------------
start_copy "$work/allowed.log" --allow-second --out "$work"
allowed=$copy
until_true 30 takes_sigterm "$allowed" || fail "--allow-second did not start: $(cat "$work/allowed.log")"
until_true 30 shows_icons 2 || fail "the panel shows $(icon_count) icons beside --allow-second, not 2"
shows_box "$allowed" && fail "--allow-second showed a box"
stop_copy "$allowed"
takes_sigterm "$first" || fail "the first copy did not outlive the one beside it"

# --- the first copy killed: the next starts as the only one -------------------
kill -KILL "$first"
reap "$first"
[ "$status" -eq $((128 + 9)) ] || fail "the first copy ended with status $status before it was killed"
start_copy "$work/next.log" --out "$work"
next=$copy
until_true 30 takes_sigterm "$next" || fail "the copy after the killed one did not start: $(cat "$work/next.log")"
until_true 30 shows_icons 1 || fail "the panel shows $(icon_count) icons after the kill, not 1"
shows_box "$next" && fail "the copy after the killed one showed a box"
stop_copy "$next"
