#!/usr/bin/env bash
# start_at_login.sh UNIT_TEMPLATE TOOL AUTOSTART
#
# The two ways to listen from login on, as the system reads them: the systemd
# user unit, written for TOOL as an install writes it for its prefix, passes
# systemd-analyze verify without a word (an unknown setting is only a warning
# there, so any output fails), and its ExecStart= run as systemd runs it, for a
# user whose user-dirs name a music folder that is not there yet, listens to a
# private PulseAudio with the recordings' folder made in that music folder;
# the autostart entry passes desktop-file-validate and starts the tray program
# listening, to come back by itself after a lost input.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
template=${1:?usage: start_at_login.sh UNIT_TEMPLATE TOOL AUTOSTART}
tool=${2:?}
autostart=${3:?}
work=$(mktemp -d /tmp/vglogin.XXXXXX)
# shellcheck source=../../scripts/audio-stack.sh
source "$here/../../scripts/audio-stack.sh"
trap 'audio_stack_stop; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "start_at_login: $*" >&2; exit 1; }

mkdir "$work/bin" "$work/run"
chmod 700 "$work/run"
ln -s "$(realpath "$tool")" "$work/bin/vosgrave-cli"
sed "s|@CMAKE_INSTALL_FULL_BINDIR@|$work/bin|g" "$template" >"$work/vosgrave-listen.service"
grep -q '@' "$work/vosgrave-listen.service" && fail "the unit keeps a placeholder: $(grep '@' "$work/vosgrave-listen.service")"
# The man page is installed beside the unit, not here: its reference is not looked up.
XDG_RUNTIME_DIR=$work/run systemd-analyze --user --man=no verify "$work/vosgrave-listen.service" \
    >"$work/verify.log" 2>&1 || fail "systemd-analyze refuses the unit: $(cat "$work/verify.log")"
[ ! -s "$work/verify.log" ] || fail "systemd-analyze warns about the unit: $(cat "$work/verify.log")"

# systemd gives a user unit HOME and no XDG_MUSIC_DIR; the desktop's user-dirs
# lie in the configuration folder, here the audio stack's.
audio_stack_start || fail "the private audio stack did not start"
mkdir "$work/home"
printf '# written by xdg-user-dirs-update\nXDG_MUSIC_DIR="$HOME/Muziek"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
# Its commands in their order, %h the home, the last one listening a second.
mapfile -t commands < <(sed -n "s/^ExecStart\(Pre\)\?=//; T; s|%h|$work/home|g; p" "$work/vosgrave-listen.service")
for ((i = 0; i < ${#commands[@]}; i++)); do
    read -ra command <<<"${commands[i]}"
    [ "$i" -lt $((${#commands[@]} - 1)) ] || command+=(--seconds 1 -q)
    (cd / && env -u XDG_MUSIC_DIR HOME="$work/home" "${command[@]}") >"$work/listen.log" 2>&1 \
        || fail "the unit's command failed: ${command[*]}: $(cat "$work/listen.log")"
done
[ -d "$work/home/Muziek/Vosgrave" ] \
    || fail "the unit did not listen into Vosgrave of the music folder: $(find "$work/home" "$work/listen.log" 2>&1)"
# An ExecStart= edited to name a folder as well is bad usage, which the unit
# does not start again.
grep -qx 'RestartPreventExitStatus=2' "$work/vosgrave-listen.service" || fail "the unit restarts after bad usage"
status=0
HOME=$work/home "${command[@]}" --out "$work" >"$work/listen.log" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "--music-folder with --out ended with status $status, not 2: $(cat "$work/listen.log")"

desktop-file-validate "$autostart" >"$work/validate.log" 2>&1 || fail "$(cat "$work/validate.log")"
[ ! -s "$work/validate.log" ] || fail "desktop-file-validate warns: $(cat "$work/validate.log")"
grep -qx 'Exec=vosgrave --open --reconnect' "$autostart" \
    || fail "the autostart entry does not start the recorder listening, to come back by itself"
