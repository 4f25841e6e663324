#!/usr/bin/env bash
# bench-split.sh [BUILD_DIR] [RUNS]
#
# Times vosgrave-cli split on the one-hour benchmark input side by side with
# what a user would otherwise run,
#   sox INPUT out.wav silence 1 0.1 1% 1 1.0 1% : newfile : restart
# alternating the two RUNS times (default 5) for each of Peak with the filter
# off, Peak with the filter on, and S/N, and prints the median times, the
# median of the per-run ratios (sox time / split time) and the peak resident
# memory of each. The input is made once by ../shared/bench/make-long-input.sh
# and kept as BUILD_DIR/bench-input/long-input.wav.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
cli="$build/cli/vosgrave-cli"
[ -x "$cli" ] || { echo "bench-split: $cli is not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench-split: /usr/bin/time is missing (scripts/install-deps.sh)" >&2; exit 1; }

input="$build/bench-input/long-input.wav"
if [ ! -s "$input" ]; then
  mkdir -p "$(dirname "$input")"
  echo "Making the one-hour input (about half a minute) ..." >&2
  bash "$repo/../shared/bench/make-long-input.sh" "$input.part" >&2
  mv "$input.part" "$input"
  mv "$input.part.manifest" "$input.manifest"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# timed NAME COMMAND...: runs COMMAND in a fresh folder; appends "seconds kB"
# to $scratch/NAME.
timed() {
  local name=$1; shift
  local folder="$scratch/run"
  rm -rf "$folder"; mkdir "$folder"
  local started=$EPOCHREALTIME
  (cd "$folder" && /usr/bin/time -f %M -o "$scratch/rss" "$@" > /dev/null)
  local ended=$EPOCHREALTIME
  awk -v from="$started" -v to="$ended" -v kb="$(cat "$scratch/rss")" \
    'BEGIN { printf "%.6f %d\n", to - from, kb }' >> "$scratch/$name"
  rm -rf "$folder"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-18s %9s %9s %8s %12s %10s\n' "" "sox s" "split s" "ratio" "split peak" "sox peak"
for mode in "peak, filter off" "peak, filter on" "sn"; do
  case $mode in
    "peak, filter off") options=() ;;
    "peak, filter on") options=(--filter) ;;
    sn) options=(--mode sn) ;;
  esac
  rm -f "$scratch/sox" "$scratch/split"
  for ((run = 0; run < runs; run++)); do
    timed sox sox "$input" out.wav silence 1 0.1 1% 1 1.0 1% : newfile : restart
    timed split "$cli" split "$input" --out . --start "2024-06-01 08:00:00" "${options[@]}"
  done
  sox_s=$(awk '{ print $1 }' "$scratch/sox" | median)
  split_s=$(awk '{ print $1 }' "$scratch/split" | median)
  ratio=$(paste -d' ' "$scratch/sox" "$scratch/split" | awk '{ print $1 / $3 }' | median)
  split_kb=$(awk '{ print $2 }' "$scratch/split" | sort -n | tail -1)
  sox_kb=$(awk '{ print $2 }' "$scratch/sox" | sort -n | tail -1)
  awk -v mode="$mode" -v sox="$sox_s" -v split="$split_s" -v ratio="$ratio" -v splitkb="$split_kb" \
    -v soxkb="$sox_kb" 'BEGIN { printf "%-18s %9.3f %9.3f %7.2fx %9.1f MB %7.1f MB\n", mode, sox, split, ratio,
      splitkb / 1024, soxkb / 1024 }'
done
