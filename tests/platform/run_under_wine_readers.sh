#!/usr/bin/env bash
# run_under_wine_readers.sh [STARTS [RUNNER]] - starts a Windows program STARTS
# times (default 200) through cmake/run-under-wine.sh with stdout and stderr on
# pipes, as ctest runs every Windows test, and counts the starts whose output
# did not come through whole. Exit 0 when every start showed it.
#
# Each start is held to two cores beside four busy loops on them, the load under
# which the runner's readers were seen to start before the program had opened
# its output files, so that a reader found no file and the test failed. Wine's
# own hostname.exe is the program: a line on stdout, nothing on stderr, exit 0.
# The wine prefix is a temporary one of this script's, never ~/.wine.
set -euo pipefail

starts=${1:-200}
root=$(cd "$(dirname "$0")/../.." && pwd)
runner=${2:-$root/cmake/run-under-wine.sh}
program=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/hostname.exe
[ -f "$program" ] || {
  echo "run_under_wine_readers: $program not found (wine64 is needed)" >&2
  exit 2
}

work=$(mktemp -d)
load_pids=()
stop() {
  for pid in "${load_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
export WINEPREFIX=$work/wine WINEDEBUG=-all TMPDIR=$work
mkdir -p "$work/wine"
WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot --init >/dev/null 2>&1
# A wineserver that outlives each start, as it does through a ctest run.
wineserver -w
wineserver -p
expected=$(hostname | tr '[:lower:]' '[:upper:]')

for _ in 1 2 3 4; do
  taskset -c 0,1 bash -c 'while :; do :; done' &
  load_pids+=($!)
done
lost=0
for start in $(seq "$starts"); do
  # stdout on a pipe, as under ctest: the runner then writes into files.
  status=0
  printed=$(taskset -c 0,1 bash "$runner" "$program" 2>"$work/stderr" </dev/null | cat) || status=$?
  printed=$(printf %s "$printed" | tr -d '\r' | tr '[:lower:]' '[:upper:]')
  if [ "$status" -ne 0 ] || [ "$printed" != "$expected" ] || [ -s "$work/stderr" ]; then
    lost=$((lost + 1))
    echo "start $start: exit $status, stdout '$printed', stderr '$(cat "$work/stderr")'" >&2
  fi
done
echo "run_under_wine_readers: $lost of $starts starts lost their output"
[ "$lost" -eq 0 ]
