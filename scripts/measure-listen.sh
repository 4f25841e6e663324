#!/usr/bin/env bash
# scripts/measure-listen.sh - what listening costs, measured on real capture.
#
#   measure-listen.sh [--build DIR] [--seconds N] [--load N] [--audio LIST]
#                     [--server pulseaudio|pipewire]
#
# Starts a private audio stack (scripts/audio-stack.sh; PulseAudio unless --server
# pipewire), feeds it room noise with a one-second tone every ten seconds (so
# recordings start and end as they would), and on that one stack runs, one after
# the other for N seconds each (default 60), every recorder of LIST (comma-
# separated; default pulse,portaudio,parecord):
#   pulse       vosgrave-cli listen --stats --audio pulse (libpulse)
#   portaudio   vosgrave-cli listen --stats --audio portaudio (PortAudio, ALSA's
#               pulse plug-in)
#   parecord    the server's own recording client writing the default source to
#               /dev/null: what capture alone costs, for comparison
# For each it prints what listen reports (the lag from the end of each block to the
# end of its processing, the audio lost) and a line of its own, measured from
# outside over the run less its first two seconds: CPU time (utime + stime of all
# threads, /proc/PID/stat) in ms per second, context switches (voluntary and not,
# summed over the threads, /proc/PID/task/*/status) per second, and resident
# memory at the end (VmRSS) and at its peak (VmHWM), in MB. --load N keeps N busy
# loops running meanwhile, for a loaded machine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
seconds=60
load=0
recorders=pulse,portaudio,parecord
server=pulseaudio
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --audio) recorders=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    *) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
cli=$build/cli/vosgrave-cli
[ -x "$cli" ] || { echo "measure-listen.sh: no $cli; build first" >&2; exit 1; }
command -v sox >/dev/null || { echo "measure-listen.sh: sox is needed for the signal" >&2; exit 1; }
[ "$seconds" -ge 5 ] || { echo "measure-listen.sh: --seconds: at least 5" >&2; exit 2; }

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
AUDIO_SERVER=$server audio_stack_start

raw=(-t raw -r 44100 -e signed -b 16 -c 1)
runs=$(($(tr ',' '\n' <<<"$recorders" | wc -l)))
signal() {
    local i
    for ((i = 0; i < (runs * (seconds + 5) + 19) / 10; i++)); do
        sox -q -n "${raw[@]}" - synth 9 pinknoise vol 0.02
        sox -q -n "${raw[@]}" - synth 1 sine 441 vol 0.7
    done
}
audio_feed signal

for ((i = 0; i < load; i++)); do
    (while :; do :; done) &
    busy+=($!)
done

# "TICKS SWITCHES" of a running process: CPU clock ticks of all its threads, and
# the context switches summed over them.
usage_of() {
    local pid=$1 ticks switches
    ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    switches=$(cat /proc/"$pid"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }')
    echo "$ticks $switches"
}

# Runs the command, measuring it from outside as above, and waits for it to
# end; one that runs on (parecord) is stopped after the seconds given.
measure() {
    local name=$1 stop=$2 pid start end rss hwm
    shift 2
    "$@" &
    pid=$!
    sleep 2
    start=$(usage_of "$pid")
    sleep $((seconds - 3))
    end=$(usage_of "$pid")
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
    if [ "$stop" = stop ]; then kill "$pid"; fi
    wait "$pid" || true
    awk -v name="$name" -v start="$start" -v end="$end" -v span=$((seconds - 3)) -v hz="$(getconf CLK_TCK)" \
        -v rss="$rss" -v hwm="$hwm" 'BEGIN {
            split(start, a, " "); split(end, b, " ")
            printf "%-10s %6.2f ms CPU/s  %6.1f switches/s  %5.1f MB resident (peak %.1f MB)\n", name,
                (b[1] - a[1]) * 1000 / hz / span, (b[2] - a[2]) / span, rss / 1024, hwm / 1024
        }' >>"$out/summary"
}

echo "on a private $server stack, $seconds s each$([ "$load" -gt 0 ] && echo ", with $load busy loops")" >&2
for recorder in ${recorders//,/ }; do
    echo "--- $recorder" >&2
    case $recorder in
    pulse | portaudio)
        mkdir -p "$out/$recorder"
        measure "$recorder" wait "$cli" listen --audio "$recorder" --out "$out/$recorder" --seconds "$seconds" --stats -q
        echo "recordings made: $(find "$out/$recorder" -name '*.wav' | wc -l)" >&2
        ;;
    parecord)
        measure parecord stop parecord --raw --format=s16le --rate=44100 --channels=1 /dev/null
        ;;
    *) echo "measure-listen.sh: --audio: unknown recorder '$recorder'" >&2; exit 2 ;;
    esac
done
cat "$out/summary"
