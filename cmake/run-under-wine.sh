#!/usr/bin/env bash
# run-under-wine.sh PROGRAM [ARGUMENT...] - how the Windows build runs its
# programs and tests (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR).
#
# The first wine program of a session starts wine's own long-lived processes
# (wineserver, the desktop, the services), and they inherit its descriptors.
# On ctest's pipes they would keep a finished test open for as long as they
# live, so when stdout or stderr is a pipe the program writes into files
# instead, and two readers copy them to the real ones while it runs and end
# with it. Standard input, the exit status and the signals sent to this script
# are the program's. Otherwise this script simply becomes the program.
#
# Without the debugger override an unhandled crash starts wine's debugger, and
# the exit code of the crashed program comes out 0 or 5 at random.
set -u
# CMake puts the emulator before every program a test names, the build
# machine's own (Python) too: those run as they are. Wine would start them
# detached and answer 0 at once, whatever they find.
native=$(command -v "$1" || true)
if [ -f "$native" ] && [ "$(head -c 2 "$native")" != MZ ]; then
  exec "$@"
fi
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
if ! [ -p /dev/stdout ] && ! [ -p /dev/stderr ]; then
  exec "$wine" "$@"
fi
output=$(mktemp -d "${TMPDIR:-/tmp}/vosgrave-run.XXXXXX") || exit 1
# Made here, before either side starts: the program's own redirections happen
# only once it is scheduled, and a reader started first would find no file.
: >"$output/stdout" && : >"$output/stderr" || exit 1
exec 3<&0
"$wine" "$@" <&3 3<&- >>"$output/stdout" 2>>"$output/stderr" &
program=$!
exec 3<&-
for signal in INT TERM HUP QUIT; do
  # The signal and the program's id, expanded now.
  # shellcheck disable=SC2064
  trap "kill -s $signal $program 2>/dev/null" "$signal"
done
tail -s 0.05 -n +1 -f --pid="$program" "$output/stdout" &
tail -s 0.05 -n +1 -f --pid="$program" "$output/stderr" >&2 &
# A trapped signal interrupts the wait; the program itself decides when it ends.
while :; do
  wait "$program"
  status=$?
  kill -0 "$program" 2>/dev/null || break
done
wait
rm -rf "$output"
exit "$status"
