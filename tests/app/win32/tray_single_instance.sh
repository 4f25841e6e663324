#!/usr/bin/env bash
# tray_single_instance.sh "EMULATOR" VOSGRAVE_EXE HOLDER_EXE
#
# The Windows tray program started while another process holds the
# session's claim (HOLDER_EXE, SingleInstanceTest.exe as a holder): with
# --open, as at login, it ends with status 3 and "WARNING : Already Running."
# on the standard error it was given, before any window (there is no display
# to open one on). That the claim ends with its holder is SingleInstanceTest's.
set -euo pipefail
read -r -a emulator <<<"${1:?usage: tray_single_instance.sh EMULATOR VOSGRAVE_EXE HOLDER_EXE}"
program=${2:?}
holder_program=${3:?}
work=$(mktemp -d /tmp/vgwsingle.XXXXXX)
holder=
stop() {
    exec 3>&- 2>/dev/null || true
    [ -z "$holder" ] || wait "$holder" 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT
fail() { echo "tray_single_instance: $*" >&2; exit 1; }

# The holder keeps the claim until its standard input ends.
mkfifo "$work/input"
env -u DISPLAY "${emulator[@]}" "$holder_program" --hold-single-instance <"$work/input" >"$work/answer" &
holder=$!
exec 3>"$work/input"
for _ in $(seq 300); do
    [ -s "$work/answer" ] && break
    sleep 0.1
done
[ "$(cat "$work/answer")" = c ] || fail "the holder did not get the claim: '$(cat "$work/answer")'"

status=0
env -u DISPLAY timeout 60 "${emulator[@]}" "$program" --open --reconnect >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 3 ] || fail "--open beside the holder ended with status $status, not 3: $(cat "$work/err")"
grep -q -x $'WARNING : Already Running.\r\\?' "$work/err" || fail "--open beside the holder said: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "--open beside the holder wrote to stdout: $(cat "$work/out")"

exec 3>&-
wait "$holder" || fail "the holder failed"
holder=
