#!/usr/bin/env bash
# scripts/measure-sync.sh - what bringing recordings to stable storage costs.
#
#   measure-sync.sh [--build DIR] [--before DIR] [--seconds N] [--split-minutes M]
#
# Needs root: it records onto ext4 on a loop device of its own (a 2 GB sparse image
# in a temporary folder, in a mount namespace of its own, so that nothing is
# left mounted however it ends). For the vosgrave-cli of each build (DIR, default
# build; and, with --before, another build's, such as one without the syncs):
#   listen      N seconds (default 60) of one long recording from a private
#               PulseAudio stack (scripts/audio-stack.sh) fed a loud tone, at
#               High Quality and at standard quality
#   split       M minutes (default 30) of tone bursts read from a file, and the
#               same read from a pipe (a stream, which split syncs as listen does)
# and prints for each run the CPU time (utime + stime, /proc/PID/stat, over the
# whole run), its wall time, and the bytes written to the device per byte of
# audio in the files (sectors written, /sys/block/loopN/stat, counted until all
# of it has been written out: the writes the syncs do not make are made later
# by the kernel all the same).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
before=
seconds=60
split_minutes=30
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --split-minutes) split_minutes=$2; shift 2 ;;
    *) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
[ "$(id -u)" = 0 ] || { echo "measure-sync.sh: needs root, for the loop device" >&2; exit 1; }
command -v sox >/dev/null || { echo "measure-sync.sh: sox is needed for the signal" >&2; exit 1; }
if [ -z "${MEASURE_SYNC_NAMESPACE:-}" ]; then
    MEASURE_SYNC_NAMESPACE=1 exec unshare -m --propagation private -- bash "$0" --build "$build" \
        ${before:+--before "$before"} --seconds "$seconds" --split-minutes "$split_minutes"
fi

. "$here/audio-stack.sh"
work=$(mktemp -d)
cleanup() {
    set +e
    audio_stack_stop
    umount "$work/disk" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

truncate -s 2G "$work/disk.img"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$work/disk.img"
mkdir "$work/disk"
mount -t ext4 -o loop "$work/disk.img" "$work/disk"
device=$(basename "$(findmnt -n -o SOURCE "$work/disk")")

AUDIO_SERVER=pulseaudio audio_stack_start
audio_feed sox -q -n -t raw -r 44100 -e signed -b 16 -c 1 - synth 86400 sine 441 vol 0.7

raw=(-t raw -r 44100 -e signed -b 16 -c 1)
# Bursts of tone and silence: one recording a minute.
for ((i = 0; i < split_minutes; i++)); do
    sox -q -n "${raw[@]}" - synth 50 sine 441 vol 0.7
    sox -q -n "${raw[@]}" - synth 10 sine 441 vol 0
done | sox -q "${raw[@]}" - "$work/bursts.wav"

sectors_written() { awk '{ print $7 }' "/sys/block/$device/stat"; }

# Runs the command with its output in folder, then prints one line:
# NAME CPU-seconds wall-seconds device-bytes-per-audio-byte.
measure() {
    local name=$1 folder=$2 start_sectors start_ns end_ns audio cpu
    shift 2
    mkdir -p "$folder"
    sync
    start_sectors=$(sectors_written)
    start_ns=$(date +%s%N)
    # times: the second line is the CPU time of the subshell's children.
    ("$@" >/dev/null 2>"$work/stderr" || { echo "measure-sync.sh: $name failed:" >&2; cat "$work/stderr" >&2; }
        times >"$work/times")
    end_ns=$(date +%s%N)
    sync
    cpu=$(sed -n 2p "$work/times" | awk '{ for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } print n }')
    audio=$(find "$folder" -name '*.wav' -printf '%s\n' | awk '{ n += $1 - 46 } END { print n + 0 }')
    awk -v name="$name" -v cpu="$cpu" -v wall=$(((end_ns - start_ns) / 1000000)) \
        -v sectors=$(($(sectors_written) - start_sectors)) -v audio="$audio" 'BEGIN {
            printf "%-34s CPU %7.2f s  wall %7.2f s  %5.3f device bytes per audio byte (%.1f MB audio)\n",
                name, cpu, wall / 1000, sectors * 512 / audio, audio / 1e6
        }'
}

for which in after before; do
    if [ "$which" = after ]; then cli=$build/cli/vosgrave-cli; else
        [ -n "$before" ] || continue
        cli=$before/cli/vosgrave-cli
    fi
    [ -x "$cli" ] || { echo "measure-sync.sh: no $cli; build first" >&2; exit 1; }
    out=$work/disk/$which
    measure "$which: listen, High Quality" "$out/hq" \
        "$cli" listen --high-quality --out "$out/hq" --seconds "$seconds" -q
    measure "$which: listen, standard quality" "$out/sq" \
        "$cli" listen --out "$out/sq" --seconds "$seconds" -q
    measure "$which: split $split_minutes min from a file" "$out/file" \
        "$cli" split --high-quality --out "$out/file" -q "$work/bursts.wav"
    measure "$which: split $split_minutes min from a pipe" "$out/pipe" \
        bash -c 'exec "$1" split --high-quality --out "$2" -q - < <(cat "$3")' - "$cli" "$out/pipe" "$work/bursts.wav"
done
