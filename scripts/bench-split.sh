#!/usr/bin/env bash
# bench-split.sh [--runs N] [--callgrind-seconds S | --no-callgrind] [BUILD_DIR]
#
# Times vosgrave-cli split on the one-hour benchmark input side by side with
# what a user would otherwise run,
#   sox INPUT out.wav silence 1 0.1 1% 1 1.0 1% : newfile : restart
# alternating the two N times (default 7) for each of Peak with the filter off,
# Peak with the filter on, S/N, and high quality (Peak, 44100 Hz files), and
# prints for each the median and the minimum of the wall clock and of the CPU
# time (user + system, the steadier figure on a machine busy with other work),
# the median of the per-run ratios (sox time / split time), and the peak
# resident memory of each. In the same alternation it times the floors of
# each mode, the part no gate can save, made by bench/SplitFloor.cpp: a plain
# libsndfile read of the input in the recorder's blocks, and that read plus
# the writing of the same recordings without any processing (their spans
# taken from an untimed split --events of the mode) plus the mode's exact
# filter recurrence (the band-pass with --filter, the high-pass for S/N);
# split's CPU time is given as a ratio to that floor beside its ratio to
# sox's. Then for each file format (wav, flac, opus) at
# both rates, the CPU time and the recordings' megabytes per hour of
# recording. Then, unless --no-callgrind, the instructions a
# split of each mode executes per second of audio, counted by callgrind over
# the input's first S seconds (default 300; callgrind runs some 400 times
# slower than the tool): on a shared machine the count is the figure that does
# not move from run to run.
#
# Every recording split makes is checked: the md5 of each file, listed by its
# path, must give the digest below that the mode gave when it was measured
# first. A difference is reported and the script fails, so a faster split that
# writes other bytes cannot pass unnoticed.
#
# The input is made once by ../shared/bench/make-long-input.sh (md5
# c1380b754d8426183b684a783d8a614b with the tool versions it names) and kept as
# BUILD_DIR/bench-input/long-input.wav.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=7
callgrind=1
callgrind_seconds=300
build_arg=build
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    --callgrind-seconds) callgrind_seconds=$2; shift 2 ;;
    -*) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    *) build_arg=$1; shift ;;
  esac
done
build=$(cd "$build_arg" && pwd)
cli="$build/cli/vosgrave-cli"
floor="$build/bench/vosgrave-split-floor"
measured_run="$build/bench/vosgrave-measured-run"
for program in "$cli" "$floor" "$measured_run"; do
  [ -x "$program" ] || { echo "bench-split: $program is not built" >&2; exit 1; }
done
if [ "$callgrind" = 1 ] && ! command -v valgrind > /dev/null; then
  echo "bench-split: valgrind is missing (or pass --no-callgrind)" >&2; exit 1
fi

input="$build/bench-input/long-input.wav"
if [ ! -s "$input" ]; then
  mkdir -p "$(dirname "$input")"
  echo "Making the one-hour input (about half a minute) ..." >&2
  # Made under a temporary name (that sox still reads as WAV), so that an
  # interrupted run leaves no half-made input behind.
  bash "$repo/../shared/bench/make-long-input.sh" "$input.part.wav" >&2
  mv "$input.part.wav" "$input"
  mv "$input.part.wav.manifest" "$input.manifest"
fi
input_md5=$(md5sum < "$input" | cut -d' ' -f1)

# The digest of each mode's recordings from the seeded input above: the md5 of
# "md5  path" for every file, sorted by path.
declare -A expected_digest=(
  ["peak, filter off"]=e91bd82e70de8a04ffd25c0ae31f0a98
  ["peak, filter on"]=c5577df02cda83077039797fe64911df
  ["sn"]=48b6af7efe83ebc1a6e5dca5d4b75602
  ["high quality"]=0161ed4c685fdcbae0ff7c7f5ed52fd1
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# timed NAME COMMAND...: runs COMMAND in a fresh folder, $scratch/run, left
# there for a look at what it made; appends "wall-seconds cpu-seconds peak-kB"
# to $scratch/NAME. The CPU time is counted to the millisecond
# (bench/MeasuredRun.cpp): the floors take a few hundredths of a second.
timed() {
  local name=$1; shift
  local folder="$scratch/run"
  rm -rf "$folder"; mkdir "$folder"
  local started=$EPOCHREALTIME
  (cd "$folder" && "$measured_run" "$scratch/usage" "$@" > /dev/null)
  local ended=$EPOCHREALTIME
  awk -v from="$started" -v to="$ended" '{ printf "%.6f %.3f %d\n", to - from, $1 + $2, $3 }' \
    "$scratch/usage" >> "$scratch/$name"
}

# The digest of the recordings in $scratch/run; the day folders' events logs,
# which tell the time zone of the run, aside.
digest() { (cd "$scratch/run" && find . -type f -name '*.wav' -print0 | sort -z | xargs -0 -r md5sum | md5sum | cut -d' ' -f1); }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# column N FILE: the median of column N; least N FILE: its minimum
column() { awk -v n="$1" '{ print $n }' "$2" | median; }
least() { awk -v n="$1" '{ print $n }' "$2" | sort -g | head -1; }
# ratio N: the median over the runs of sox's column N over split's
ratio() { paste -d' ' "$scratch/sox" "$scratch/split" | awk -v n="$1" '{ print $n / $(n + 3) }' | median; }
# over_floor: the median over the runs of split's CPU time over the floor's
over_floor() { paste -d' ' "$scratch/split" "$scratch/floor" | awk '{ print $2 / $5 }' | median; }

options_of() {
  case $1 in
    "peak, filter off") options=() ;;
    "peak, filter on") options=(--filter) ;;
    sn) options=(--mode sn) ;;
    "high quality") options=(--high-quality) ;;
  esac
}
split_command=("$cli" split "$input" --out . --start "2024-06-01 08:00:00")

modes=("peak, filter off" "peak, filter on" "sn" "high quality")
echo "$runs alternating runs of each; input md5 $input_md5; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
sed -n 's/^model name[[:space:]]*: /CPU: /p' /proc/cpuinfo | head -1
printf '%-17s %17s %17s %7s %17s %17s %7s %8s %8s %s\n' "" "sox s (min)" "split s (min)" "ratio" \
  "sox cpu (min)" "split cpu (min)" "ratio" "split MB" "sox MB" "bytes"
different=0
: > "$scratch/floors"
for mode in "${modes[@]}"; do
  options_of "$mode"
  rm -f "$scratch/sox" "$scratch/split" "$scratch/read" "$scratch/floor"
  # The recordings' spans in the input, for the floor to write.
  rm -rf "$scratch/run"; mkdir "$scratch/run"
  (cd "$scratch/run" && "${split_command[@]}" "${options[@]}" --events > "$scratch/spans")
  floor_options=(--spans "$scratch/spans")
  case $mode in
    "peak, filter on") floor_options+=(--filter band-pass) ;;
    sn) floor_options+=(--filter high-pass) ;;
    "high quality") floor_options+=(--high-quality) ;;
  esac
  bytes="same"
  for ((run = 0; run < runs; run++)); do
    timed sox sox "$input" out.wav silence 1 0.1 1% 1 1.0 1% : newfile : restart
    timed split "${split_command[@]}" "${options[@]}"
    if [ "$run" = 0 ]; then
      got=$(digest)
      if [ "$input_md5" != c1380b754d8426183b684a783d8a614b ]; then
        bytes="not compared (another input)"
      elif [ "$got" != "${expected_digest[$mode]}" ]; then
        bytes="DIFFERENT ($got)"
        different=1
      fi
    fi
    timed read "$floor" "$input"
    timed floor "$floor" "$input" "${floor_options[@]}"
  done
  printf '%-17s %8.3f (%6.3f) %8.3f (%6.3f) %6.3fx %8.3f (%6.3f) %6.3fx\n' "$mode" \
    "$(column 2 "$scratch/read")" "$(least 2 "$scratch/read")" \
    "$(column 2 "$scratch/floor")" "$(least 2 "$scratch/floor")" "$(over_floor)" \
    "$(column 2 "$scratch/split")" "$(least 2 "$scratch/split")" "$(awk -v r="$(ratio 2)" 'BEGIN { print 1 / r }')" \
    >> "$scratch/floors"
  printf '%-17s %8.3f (%6.3f) %8.3f (%6.3f) %6.3fx %8.3f (%6.3f) %8.3f (%6.3f) %6.3fx %8.1f %8.1f %s\n' "$mode" \
    "$(column 1 "$scratch/sox")" "$(least 1 "$scratch/sox")" \
    "$(column 1 "$scratch/split")" "$(least 1 "$scratch/split")" "$(awk -v r="$(ratio 1)" 'BEGIN { print 1 / r }')" \
    "$(column 2 "$scratch/sox")" "$(least 2 "$scratch/sox")" \
    "$(column 2 "$scratch/split")" "$(least 2 "$scratch/split")" "$(awk -v r="$(ratio 2)" 'BEGIN { print 1 / r }')" \
    "$(awk '{ print $3 / 1024 }' "$scratch/split" | sort -g | tail -1)" \
    "$(awk '{ print $3 / 1024 }' "$scratch/sox" | sort -g | tail -1)" "$bytes"
done
echo "ratio: split's time as a fraction of sox's (median of the per-run ratios)"
echo "floors, CPU s in the same runs: the input read alone; read, the recordings written unprocessed, and the exact filter:"
printf '%-17s %17s %17s %7s %17s %7s\n' "" "read (min)" "floor (min)" "ratio" "split cpu (min)" "ratio"
cat "$scratch/floors"
echo "ratio: split's CPU time over the floor's, then over sox's (medians of the per-run ratios)"

# Each file format, Peak with the filter off, at both rates: the CPU time of the
# split (an hour of audio), and the recordings' size per hour of what they hold,
# their lengths added up from the events logs.
echo "formats ($runs runs each):"
printf '  %-22s %17s %12s %12s %12s\n' "" "split cpu (min)" "recorded h" "MB" "MB per h"
for quality in standard high; do
  for format in wav flac opus; do
    options=(--format "$format")
    [ "$quality" = high ] && options+=(--high-quality)
    rm -f "$scratch/split"
    for ((run = 0; run < runs; run++)); do
      timed split "${split_command[@]}" "${options[@]}"
    done
    hours=$(find "$scratch/run" -name events.csv -exec tail -n +2 {} + | awk -F, '{ s += $2 } END { printf "%.4f", s / 3600 }')
    megabytes=$(find "$scratch/run" -type f -name "*.$format" -printf '%s\n' | awk '{ s += $1 } END { printf "%.2f", s / 1e6 }')
    printf '  %-22s %8.2f (%6.2f) %12.4f %12.2f %12.2f\n' "$format, $quality quality" \
      "$(column 2 "$scratch/split")" "$(least 2 "$scratch/split")" "$hours" "$megabytes" \
      "$(awk -v m="$megabytes" -v h="$hours" 'BEGIN { print (h > 0) ? m / h : 0 }')"
  done
done

if [ "$callgrind" = 1 ]; then
  part="$build/bench-input/first-$callgrind_seconds-s.wav"
  [ -s "$part" ] || sox "$input" "$part" trim 0 "$callgrind_seconds"
  echo "instructions per second of audio (callgrind, the input's first $callgrind_seconds s):"
  for mode in "${modes[@]}"; do
    options_of "$mode"
    rm -rf "$scratch/run"; mkdir "$scratch/run"
    (cd "$scratch/run" && valgrind --tool=callgrind --callgrind-out-file="$scratch/callgrind.out" \
      "$cli" split "$part" --out . --start "2024-06-01 08:00:00" "${options[@]}" > /dev/null \
      2> "$scratch/callgrind.log")
    printf '  %-17s %12.0f\n' "$mode" \
      "$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$scratch/callgrind.log" | awk -v s="$callgrind_seconds" '{ print $1 / s }')"
  done
fi
# A cold read: the kernel's CPU time of a split (Peak, filter off) whose input
# is in no cache, its pages dropped before each run, beside the same split
# with the input cached, and the floor's plain read through the cache from
# cold. The input is an hour, so each figure is per hour of audio. The cold
# split's recordings are checked as the others are.
drop_cache() {
  python3 -c 'import os, sys; f = os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(f, 0, 0, os.POSIX_FADV_DONTNEED); os.close(f)' "$1"
}
# kernel_timed NAME COMMAND...: as timed, appending the system CPU seconds alone.
kernel_timed() {
  local name=$1; shift
  rm -rf "$scratch/run"; mkdir "$scratch/run"
  (cd "$scratch/run" && "$measured_run" "$scratch/usage" "$@" > /dev/null)
  awk '{ printf "%.6f\n", $2 }' "$scratch/usage" >> "$scratch/$name"
}
rm -f "$scratch/cold-split" "$scratch/cached-split" "$scratch/cold-read"
cold_bytes="same"
for ((run = 0; run < runs; run++)); do
  drop_cache "$input"
  kernel_timed cold-split "${split_command[@]}"
  if [ "$run" = 0 ] && [ "$input_md5" = c1380b754d8426183b684a783d8a614b ] \
    && [ "$(digest)" != "${expected_digest["peak, filter off"]}" ]; then
    cold_bytes="DIFFERENT ($(digest))"
    different=1
  fi
  cat "$input" > /dev/null
  kernel_timed cached-split "${split_command[@]}"
  drop_cache "$input"
  kernel_timed cold-read "$floor" "$input"
done
echo "kernel CPU s per hour of audio, median (min) of $runs runs; the cold split's recordings: $cold_bytes"
printf '  %-34s %8.3f (%6.3f)\n' "split, input in no cache" "$(column 1 "$scratch/cold-split")" "$(least 1 "$scratch/cold-split")" \
  "split, input cached" "$(column 1 "$scratch/cached-split")" "$(least 1 "$scratch/cached-split")" \
  "plain read through the cache, cold" "$(column 1 "$scratch/cold-read")" "$(least 1 "$scratch/cold-read")"

if [ "$different" = 1 ]; then
  echo "bench-split: a mode's recordings differ from the bytes it made when first measured" >&2
  exit 1
fi
