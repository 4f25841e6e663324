#!/usr/bin/env bash
# scripts/measure-listen.sh - what listening costs, measured on real capture.
#
#   measure-listen.sh [--build DIR] [--seconds N] [--load N]
#
# Starts a private audio stack (scripts/audio-stack.sh), feeds it room noise with a
# one-second tone every ten seconds (so recordings start and end as they would),
# and runs `vosgrave-cli listen --stats` on it for N seconds (default 60). Prints
# what listen reports: CPU time per second listened, peak resident memory, the lag
# from the end of each block (the device completing it) to the end of its
# processing, and the audio lost to overruns. --load N keeps N busy loops running
# meanwhile, for a loaded machine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
seconds=60
load=0
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    *) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
cli=$build/cli/vosgrave-cli
[ -x "$cli" ] || { echo "measure-listen.sh: no $cli; build first" >&2; exit 1; }
command -v sox >/dev/null || { echo "measure-listen.sh: sox is needed for the signal" >&2; exit 1; }

. "$here/audio-stack.sh"
out=$(mktemp -d)
busy=()
cleanup() {
    set +e
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
    audio_stack_stop
    rm -rf "$out"
}
trap cleanup EXIT
audio_stack_start

raw=(-t raw -r 44100 -e signed -b 16 -c 1)
signal() {
    local i
    for ((i = 0; i < (seconds + 19) / 10; i++)); do
        sox -q -n "${raw[@]}" - synth 9 pinknoise vol 0.02
        sox -q -n "${raw[@]}" - synth 1 sine 441 vol 0.7
    done
}
audio_feed signal

for ((i = 0; i < load; i++)); do
    (while :; do :; done) &
    busy+=($!)
done

echo "listening for $seconds s$([ "$load" -gt 0 ] && echo " with $load busy loops")..." >&2
"$cli" listen --out "$out" --seconds "$seconds" --stats 2> >(grep -v -e '^ALSA lib' -e '^snd_pcm_jack' >&2)
echo "recordings made: $(find "$out" -name '*.wav' | wc -l)"
