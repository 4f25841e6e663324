#!/usr/bin/env bash
# tray_bad_usage.sh "EMULATOR" VOSGRAVE_EXE
#
# The Windows tray program given bad usage: exit status 2, the reason and the
# usage on the standard error it was given, nothing on standard output, and
# no window (there is no display to open one on).
set -euo pipefail
read -r -a emulator <<<"${1:?usage: tray_bad_usage.sh EMULATOR VOSGRAVE_EXE}"
program=${2:?}
work=$(mktemp -d /tmp/vgwbad.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "tray_bad_usage: $*" >&2; exit 1; }

rows=(
    "--limit 101|vosgrave: --limit: 101 is outside 0..100"
    "--post 0|vosgrave: --post: 0 is outside 1..5"
    "--on-close-limit 1e300|vosgrave: --on-close-limit: 1e300 is more than the clock can count: less than 4611686018"
    "--open --tray|vosgrave: --tray: unknown argument"
)
for row in "${rows[@]}"; do
    arguments=${row%%|*}
    message=${row#*|}
    status=0
    # shellcheck disable=SC2086  # the row's arguments, split as typed
    env -u DISPLAY "${emulator[@]}" "$program" $arguments >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 2 ] || fail "'$arguments' ended with status $status, not 2: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "'$arguments' wrote to stdout: $(cat "$work/out")"
    grep -q -x -- "$message"$'\r\\?' "$work/err" || fail "'$arguments' did not say '$message': $(cat "$work/err")"
    grep -q '^usage: vosgrave ' "$work/err" || fail "'$arguments' gave no usage lines"
done
