#!/usr/bin/env bash
# wayland_start.sh VOSGRAVE
#
# The tray program on a Wayland-only desktop: WAYLAND_DISPLAY set, no DISPLAY,
# the platform left to the toolkit. On a headless compositor of its own
# (weston) it starts and keeps running until SIGTERM ends it with status 0.
# Where no window can be shown it says why in one line and ends with status 1,
# not the toolkit's abort: without Qt's Wayland plugin (a copy of the program
# whose qt.conf names plugins without it, as on a system without qt6-wayland)
# that the plugin must be installed; with the plugin but no compositor at
# WAYLAND_DISPLAY that it cannot connect.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program=${1:?usage: wayland_start.sh VOSGRAVE}
[ -x "$program" ] || { echo "wayland_start: $program is not built" >&2; exit 1; }

# shellcheck source=../../../scripts/audio-stack.sh
source "$here/../../../scripts/audio-stack.sh"
# shellcheck source=../../../scripts/screenshot-support.sh
source "$here/../../../scripts/screenshot-support.sh"
begin_scene wayland_start
trap 'exit 1' INT TERM HUP
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
wayland_only=(env -u DISPLAY -u QT_QPA_PLATFORM -u QT_QPA_PLATFORM_PLUGIN_PATH)

# The toolkit's plugins as on a system without qt6-wayland: all but Wayland's.
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS)
mkdir -p "$work/copy/plugins/platforms"
cp "$program" "$work/copy/vosgrave"
for plugin in "$plugins"/platforms/*.so; do
    case $(basename "$plugin") in libqwayland*) ;; *) ln -s "$plugin" "$work/copy/plugins/platforms/" ;; esac
done
printf '[Paths]\nPlugins=%s\n' "$work/copy/plugins" >"$work/copy/qt.conf"

# NAME | PROGRAM | WAYLAND_DISPLAY | the one line on stderr
cannot_start=(
    "no Wayland plugin|$work/copy/vosgrave|wayland-vg-none|vosgrave: this Wayland desktop needs Qt's Wayland platform plugin: install qt6-wayland"
    "no compositor|$program|wayland-vg-none|vosgrave: cannot connect to the Wayland display \"wayland-vg-none\", and there is no X display"
)
for row in "${cannot_start[@]}"; do
    IFS='|' read -r name binary display expected <<<"$row"
    status=0
    "${wayland_only[@]}" WAYLAND_DISPLAY="$display" "$binary" >"$work/out.log" 2>"$work/err.log" || status=$?
    [ "$status" -eq 1 ] || fail "$name: status $status, not 1: $(cat "$work/err.log")"
    [ "$(cat "$work/err.log")" = "$expected" ] \
        || fail "$name: stderr is not the one line \"$expected\" but: $(cat "$work/err.log")"
    [ ! -s "$work/out.log" ] || fail "$name: stdout got $(cat "$work/out.log")"
done

# A real compositor: the program shows itself there as it chooses.
if ! command -v weston >/dev/null; then
    echo "wayland_start: SKIPPED the start on a compositor: weston is not installed" >&2
    exit 77
fi
socket=wayland-vg$$
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$work/weston.log" 2>&1 &
pids+=($!)
until_true 10 test -S "$XDG_RUNTIME_DIR/$socket" || fail "weston did not start: $(cat "$work/weston.log")"
"${wayland_only[@]}" WAYLAND_DISPLAY="$socket" "$program" >"$work/vosgrave.log" 2>&1 &
recorder=$!
pids+=("$recorder")
# Up once it takes SIGTERM as Exit: its handler is set when its window runs
# (the shell that starts it catches the signal too, until it becomes the program).
takes_sigterm() {
    [ "$(cat "/proc/$recorder/comm")" = vosgrave ] \
        && (($(awk '/^SigCgt:/ { print "0x" $2 }' "/proc/$recorder/status") & (1 << 14)))
}
until_true 30 takes_sigterm || fail "the recorder did not start on the compositor"
ended "$recorder" && fail "the recorder ended on the compositor"
kill -TERM "$recorder"
status=0
wait "$recorder" || status=$?
unset 'pids[-1]'
[ "$status" -eq 0 ] || fail "the recorder on the compositor ended with status $status after SIGTERM"
