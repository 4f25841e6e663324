#!/usr/bin/env bash
# fuzz/run.sh - runs each fuzz target for a while on its corpus; fails on any finding.
#
#   run.sh BUILD_DIR SECONDS
#
# BUILD_DIR holds the built fuzz targets (make fuzz builds them with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer). Each target starts from the
# seed corpus (fuzz/make-seed-corpus.sh) and the corpus it grew in earlier runs
# (BUILD_DIR/fuzz/corpus/TARGET), and runs for SECONDS. An input that fails is
# kept in BUILD_DIR/fuzz/findings, the fuzzer's report printed. Prints the
# executions of each target; exit status 1 when any target found something.
set -euo pipefail

[ $# -eq 2 ] || { sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
work=$build/fuzz
seeds=$work/seeds
findings=$work/findings
mkdir -p "$findings"
rm -rf "$seeds"
bash "$here/make-seed-corpus.sh" "$seeds"

failed=0
for target in fuzz-input fuzz-split; do
    corpus=$work/corpus/$target
    log=$work/$target.log
    mkdir -p "$corpus"
    # The tool's own output goes to files of the target's; what the fuzzer and
    # the sanitizers say stays. Inputs past 32 KiB cost more than they find.
    status=0
    "$work/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=32768 \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
        "$corpus" "$seeds" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)
    if [ "$status" -eq 0 ]; then
        echo "$target: ${runs:-no run}, ${coverage:-cov: ?}, no finding"
    else
        failed=1
        echo "$target: FOUND A FAULT (exit $status); its report, from $log:" >&2
        grep -v -e '^#[0-9]' -e '^INFO:' -e 'NEW_FUNC' "$log" | tail -n 60 >&2
    fi
done
exit "$failed"
