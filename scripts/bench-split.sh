#!/usr/bin/env bash
# bench-split.sh [BUILD_DIR] [RUNS]
#
# Times vosgrave-cli split on the one-hour benchmark input side by side with
# what a user would otherwise run,
#   sox INPUT out.wav silence 1 0.1 1% 1 1.0 1% : newfile : restart
# alternating the two RUNS times (default 5) for each of Peak with the filter
# off, Peak with the filter on, and S/N, and prints the median times, the
# median of the per-run ratios (sox time / split time), both for the wall
# clock and for CPU time, and the peak resident memory of each. The input is
# made once by ../shared/bench/make-long-input.sh and kept as
# BUILD_DIR/bench-input/long-input.wav.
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
  # Made under a temporary name (that sox still reads as WAV), so that an
  # interrupted run leaves no half-made input behind.
  bash "$repo/../shared/bench/make-long-input.sh" "$input.part.wav" >&2
  mv "$input.part.wav" "$input"
  mv "$input.part.wav.manifest" "$input.manifest"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# timed NAME COMMAND...: runs COMMAND in a fresh folder; appends "wall-seconds
# cpu-seconds peak-kB" to $scratch/NAME. CPU time (user + system) is the
# steadier figure on a machine that is busy with other work.
timed() {
  local name=$1; shift
  local folder="$scratch/run"
  rm -rf "$folder"; mkdir "$folder"
  local started=$EPOCHREALTIME
  (cd "$folder" && /usr/bin/time -f '%U %S %M' -o "$scratch/usage" "$@" > /dev/null)
  local ended=$EPOCHREALTIME
  awk -v from="$started" -v to="$ended" '{ printf "%.6f %.2f %d\n", to - from, $1 + $2, $3 }' \
    "$scratch/usage" >> "$scratch/$name"
  rm -rf "$folder"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# column N FILE: the median of column N
column() { awk -v n="$1" '{ print $n }' "$2" | median; }
# ratio N: the median over the runs of sox's column N over split's
ratio() { paste -d' ' "$scratch/sox" "$scratch/split" | awk -v n="$1" '{ print $n / $(n + 3) }' | median; }

printf '%-17s %8s %8s %7s %9s %9s %7s %11s %9s\n' "" "sox s" "split s" "ratio" "sox cpu" "split cpu" \
  "ratio" "split peak" "sox peak"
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
  printf '%-17s %8.3f %8.3f %6.2fx %9.2f %9.2f %6.2fx %8.1f MB %6.1f MB\n' "$mode" \
    "$(column 1 "$scratch/sox")" "$(column 1 "$scratch/split")" "$(ratio 1)" \
    "$(column 2 "$scratch/sox")" "$(column 2 "$scratch/split")" "$(ratio 2)" \
    "$(awk '{ print $3 / 1024 }' "$scratch/split" | sort -g | tail -1)" \
    "$(awk '{ print $3 / 1024 }' "$scratch/sox" | sort -g | tail -1)"
done
