#!/usr/bin/env bash
# scripts/screenshot-support.sh - what the scripts that drive the recorder's
# windows share: a virtual display, a tray host, waiting, finding windows by
# title, and dialog units in pixels.
#
# Sourced after scripts/audio-stack.sh; begin_scene then gives the script its
# scratch folder, fail and the array pids, into which start_virtual_display
# and start_tray_host put what they start (stopped at the script's end).

# begin_scene NAME: a scratch folder in work (/tmp/vgNAME.XXXXXX, a blank in
# NAME a dash), pids, and at exit everything started stopped, the private
# audio stack too, and the folder removed (kept when KEEP_WORK is set). fail
# MESSAGE then says "NAME: MESSAGE" and the recorder's log, $work/vosgrave.log,
# on stderr and exits 1.
begin_scene() {
    scene=$1
    work=$(mktemp -d "/tmp/vg${scene// /-}.XXXXXX")
    pids=()
    trap end_scene EXIT
}
end_scene() {
    stop_started
    audio_stack_stop
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
fail() {
    echo "$scene: $*" >&2
    cat "$work/vosgrave.log" >&2 2>/dev/null || true
    exit 1
}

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

# stop_started: ends what pids holds, the last started first.
stop_started() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    pids=()
    unset session_bus
}

# start_virtual_display SIZE LOG: Xvfb on a display it chooses itself, so that
# several can start at once, exported as DISPLAY (its number goes to LOG.display).
start_virtual_display() {
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$2.display" >"$2" 2>&1 &
    pids+=($!)
    until_true 30 grep -q '^[0-9][0-9]*$' "$2.display" || fail "the virtual display did not start"
    DISPLAY=:$(cat "$2.display")
    export DISPLAY
    until_true 30 xdpyinfo || fail "the virtual display did not answer"
}

# start_session_bus: a session bus of the scene's own, exported as
# DBUS_SESSION_BUS_ADDRESS, so that the recorder finds no panel but the
# scene's, never one of the desktop the script runs on. It starts nothing
# on demand. Once per scene: the tray hosts below start it.
start_session_bus() {
    [ -z "${session_bus:-}" ] || return 0
    cat >"$work/bus.conf" <<BUS
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
    dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.address" \
        >"$work/bus.log" 2>&1 &
    session_bus=$!
    pids+=("$session_bus")
    until_true 30 grep -q '^unix:' "$work/bus.address" || fail "the session bus did not start"
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
    export DBUS_SESSION_BUS_ADDRESS
}

# start_tray_host LOG: an XEmbed tray host panel at the top right; its pid in
# tray_host.
start_tray_host() {
    # A system without a bus daemon (a fresh one a package is tried on) has
    # no panel on a bus either, once the desktop's bus is out of reach.
    if command -v dbus-daemon >/dev/null; then
        start_session_bus
    else
        unset DBUS_SESSION_BUS_ADDRESS
    fi
    trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
        --tint 0xd0d0d0 --transparent false >"$1" 2>&1 &
    tray_host=$!
    pids+=("$tray_host")
    until_true 30 sh -c 'xwininfo -root -tree | grep -q "\"panel\""' || fail "the tray host did not start: $(cat "$1")"
}

# start_status_notifier_host LOG: the tests' StatusNotifier host on the
# scene's bus (tests/app/qt/status_notifier_host.py); its pid in tray_host.
# status_notifier ARGUMENTS... asks it of the registered item.
status_notifier_host_script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../tests/app/qt/status_notifier_host.py
start_status_notifier_host() {
    start_session_bus
    # The distribution's python3, which has the dbus and gi modules.
    /usr/bin/python3 "$status_notifier_host_script" serve >"$1" 2>&1 &
    tray_host=$!
    pids+=("$tray_host")
    until_true 30 grep -q '^serving ' "$1" || fail "the StatusNotifier host did not start: $(cat "$1")"
}
# start_xfce_panel LOG: a real StatusNotifier panel, xfce4-panel with only
# its notification area, across the top of the screen; its pid in tray_host.
# Its settings daemon runs beside it on the scene's bus, both with their
# settings in the scene's folder. False when xfce4-panel is not installed.
start_xfce_panel() {
    local settings_daemon
    settings_daemon=$(compgen -G '/usr/lib/*/xfce4/xfconf/xfconfd' | head -n 1)
    command -v xfce4-panel >/dev/null && [ -n "$settings_daemon" ] || return 1
    start_session_bus
    local settings=$work/xfce/xfce4/xfconf/xfce-perchannel-xml
    mkdir -p "$settings"
    cat >"$settings/xfce4-panel.xml" <<'PANEL'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
PANEL
    # NO_AT_BRIDGE: no accessibility bus is asked for, there is none.
    HOME=$work XDG_CONFIG_HOME=$work/xfce NO_AT_BRIDGE=1 "$settings_daemon" >"$1.settings" 2>&1 &
    pids+=($!)
    HOME=$work XDG_CONFIG_HOME=$work/xfce NO_AT_BRIDGE=1 xfce4-panel --disable-wm-check >"$1" 2>&1 &
    tray_host=$!
    pids+=("$tray_host")
    until_true 30 status_notifier items || fail "xfce4-panel started no StatusNotifier watcher: $(cat "$1")"
}

# colour_at COLOUR GEOMETRY: "X Y" of the first pixel of #RRGGBB on the screen
# within WxH+X+Y; false when there is none.
colour_at() {
    local x y
    read -r x y < <(import -window root -crop "$2" +repage -depth 8 txt:- 2>/dev/null \
        | awk -v want="$1" 'NR > 1 && $3 == want { sub(":", "", $1); print $1; exit }' | tr , ' ')
    [ -n "${x:-}" ] || return 1
    local geometry=${2#*+}
    echo $((x + ${geometry%%+*})) $((y + ${geometry#*+}))
}

status_notifier() { /usr/bin/python3 "$status_notifier_host_script" "$@"; }
has_status_notifier_item() { [ -n "$(status_notifier items 2>/dev/null)" ]; }

# The embedded icon: the Qt recorder's window inside the tray host's panel,
# among the windows below the panel's in the tree (indented deeper), not one
# of the recorder's own top-level windows listed after it.
tray_icon_window() {
    xwininfo -root -tree | awk '
        /"panel"/ { match($0, /^ */); depth = RLENGTH; inside = 1; next }
        inside { match($0, /^ */); if (RLENGTH <= depth) exit }
        inside && /"vosgrave"|"Vosgrave"/ { print $1; exit }'
}
has_tray_icon() { [ -n "$(tray_icon_window)" ]; }

# The id of the visible window titled $1.
window_named() { { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; } | head -n 1; }
no_window() { [ -z "$(window_named "$1")" ]; }
wait_window() {
    local id=""
    for _ in $(seq 300); do
        id=$(window_named "$1")
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    fail "no window \"$1\" appeared"
}

# skips_taskbar WINDOW: the window asks the window manager to keep it off the
# taskbar. is_transient WINDOW: it is marked transient for another window,
# which taskbars do not list either.
skips_taskbar() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR; }
is_transient() { xprop -id "$1" WM_TRANSIENT_FOR | grep -q "window id"; }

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
