#!/usr/bin/env bash
# start_at_login.sh UNIT_TEMPLATE TOOL AUTOSTART
#
# The two ways to listen from login on, as the system reads them: the systemd
# user unit, written for TOOL as an install writes it for its prefix, passes
# systemd-analyze verify without a word (an unknown setting is only a warning
# there, so any output fails); the autostart entry passes desktop-file-validate
# and starts the tray program listening.
set -euo pipefail

template=${1:?usage: start_at_login.sh UNIT_TEMPLATE TOOL AUTOSTART}
tool=${2:?}
autostart=${3:?}
work=$(mktemp -d /tmp/vglogin.XXXXXX)
trap 'rm -rf "$work"' EXIT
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

desktop-file-validate "$autostart" >"$work/validate.log" 2>&1 || fail "$(cat "$work/validate.log")"
[ ! -s "$work/validate.log" ] || fail "desktop-file-validate warns: $(cat "$work/validate.log")"
grep -qx 'Exec=vosgrave --open' "$autostart" || fail "the autostart entry does not start the recorder listening"
