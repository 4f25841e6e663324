#!/usr/bin/env bash
# scripts/soak-listen.sh - a long listen on real capture under load, its recordings checked.
#
#   soak-listen.sh [--build DIR] [--seconds N] [--load N] [--fill-mib N]
#
# Starts a private audio stack (scripts/audio-stack.sh) and feeds it a known
# signal: 10-second periods of quiet noise with a one-second tone at the end of
# each, the noise drawn afresh for every period from a fixed seed, so that a few
# dozen samples tell where in the signal they lie. Runs
# `vosgrave-cli listen --high-quality --stats` on it for N seconds (default
# 3600) while N busy loops (default: one per core) take the processors and a
# writer keeps rewriting a file of --fill-mib MiB (default 2048) beside the
# recordings, so the page cache fills and its write-back competes with the
# recorder's writes. Then checks every recording: a complete 46-byte-header
# file, each sample the fed one as the recorder stores it (trunc(0.8 x), filter
# off), no sample lost, doubled or altered; and every tone heard while
# listening recorded. Prints what listen reports (overruns, the lag from the
# device completing a block to the end of its processing at p50/p90/p99/max,
# CPU time per second listened, peak resident memory), the resident memory
# after the first minute and at the end, and the result of the check. Exit
# status 1 when a recording is wrong or a tone is missing. Not part of CI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
seconds=3600
load=$(nproc)
fill_mib=2048
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --fill-mib) fill_mib=$2; shift 2 ;;
    *) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
cli=$build/cli/vosgrave-cli
[ -x "$cli" ] || { echo "soak-listen.sh: no $cli; build first" >&2; exit 1; }

. "$here/audio-stack.sh"
work=$(mktemp -d)
out=$work/recordings
mkdir "$out"
busy=()
writer=
cleanup() {
    set +e
    for pid in "${busy[@]}" $writer; do kill "$pid" 2>/dev/null; done
    audio_stack_stop
    rm -rf "$work"
}
trap cleanup EXIT

# The signal and its check. Period p (from 0) is noise of its own, with a
# 441 Hz tone added to its last second.
cat >"$work/signal.py" <<'PY'
import array, calendar, math, os, random, sys, time, wave

RATE = 44100
PERIOD = 10 * RATE
TONE = RATE
tone = [round(24000 * math.sin(2 * math.pi * 441 * i / RATE)) for i in range(TONE)]

def period(p):
    # Noise in -128..127 of a generator seeded by the period's number.
    full_scale = array.array('h', random.Random(20261222 + p).randbytes(2 * PERIOD))
    samples = array.array('h', (x >> 8 for x in full_scale))
    for i in range(TONE):
        samples[PERIOD - TONE + i] += tone[i]
    return samples

def stored(samples):
    # What the recorder writes with its filter off: trunc(0.8 x) in double precision.
    return array.array('h', (int(0.8 * s) for s in samples)).tobytes()

def feed(start_file):
    with open(start_file, 'w') as f:
        f.write(repr(time.time()))
    out = os.fdopen(sys.stdout.fileno(), 'wb', buffering=0)
    p = 0
    try:
        while True:
            out.write(period(p).tobytes())
            p += 1
    except BrokenPipeError:
        return 0  # the stack's feeder stopped: the soak is over

def check(start_file, folder, opened, closed):
    fed_from = float(open(start_file).read())
    opened, closed = float(opened), float(closed)
    cache = {}
    def stored_period(p):
        if p not in cache:
            cache[p] = stored(period(p))
        return cache[p]
    problems, recorded = [], set()
    # The recordings: the day folders' events logs aside.
    files = sorted(os.path.join(d, n) for d, _, names in os.walk(folder) for n in names if n.endswith('.wav'))
    for path in files:
        name = os.path.relpath(path, folder)
        try:
            with wave.open(path) as w:
                rate, frames = w.getframerate(), w.getnframes()
                data = w.readframes(frames)
        except Exception as error:
            problems.append(f'{name}: not readable: {error}')
            continue
        size = os.path.getsize(path)
        if rate != RATE or size != 46 + len(data) + len(data) % 2 or len(data) != frames * 2:
            problems.append(f'{name}: rate {rate}, {frames} frames in a file of {size} bytes')
            continue
        day, clock = name[:-4].split(os.sep)[0], name[:-4].split(os.sep)[1].split('_')[0]
        named = time.mktime(time.strptime(day + clock, '%Y%m%d%H%M%S'))
        guess = int((named - fed_from) // 10)
        window = b''.join(stored_period(p) for p in range(max(guess - 1, 0), guess + 2))
        # Zeros lead only a recording whose pre-recording reaches back before the stream began.
        lead = len(data) - len(data.lstrip(b'\0'))
        lead -= lead % 2
        at = window.find(data[lead:lead + 128])
        while at >= 0 and at % 2:
            at = window.find(data[lead:lead + 128], at + 1)
        if at < 0:
            problems.append(f'{name}: not found in the fed signal near period {guess}')
            continue
        expected = window[at:at + len(data) - lead]
        if expected != data[lead:]:
            first = next((i for i in range(0, len(expected), 2) if data[lead + i:lead + i + 2] != expected[i:i + 2]),
                         len(expected))
            problems.append(f'{name}: differs from the fed signal from sample {(lead + first) // 2} of {frames}')
            continue
        start = max(guess - 1, 0) * PERIOD + at // 2
        end = start + frames - lead // 2
        recorded.update(p for p in range(start // PERIOD, end // PERIOD + 1)
                        if start <= p * PERIOD + PERIOD - TONE and (p + 1) * PERIOD <= end)
    # Every tone wholly inside the listening time, with a second to spare each side.
    heard = [p for p in range(int((closed - fed_from) // 10) + 1)
             if opened + 1 <= fed_from + p * 10 + 9 and fed_from + p * 10 + 10 <= closed - 1]
    missing = [p for p in heard if p not in recorded]
    print(f'recordings: {len(files)}; tones heard while listening: {len(heard)}, '
          f'recorded: {len(heard) - len(missing)}')
    if missing:
        problems.append(f'tones not recorded: periods {missing[:10]}{" ..." if len(missing) > 10 else ""}')
    for problem in problems[:20]:
        print('  ' + problem)
    print('check: ' + ('FAILED, ' + str(len(problems)) + ' problems' if problems
                       else 'every recording complete and sample for sample the fed signal'))
    return 1 if problems else 0

if __name__ == '__main__':
    sys.exit(feed(*sys.argv[2:]) if sys.argv[1] == 'feed' else check(*sys.argv[2:]))
PY

audio_stack_start
audio_feed python3 "$work/signal.py" feed "$work/fed-from"

for ((i = 0; i < load; i++)); do
    (while :; do :; done) &
    busy+=($!)
done
(while :; do dd if=/dev/zero of="$work/fill" bs=1M count="$fill_mib" conv=notrunc status=none; done) &
writer=$!

echo "listening for $seconds s with $load busy loops and a writer of $fill_mib MiB..." >&2
opened=$(date +%s.%N)
"$cli" listen --out "$out" --seconds "$seconds" --high-quality --stats >"$work/listen.out" \
    2> >(grep -v -e '^ALSA lib' -e '^snd_pcm_jack' >"$work/listen.err") &
listen=$!
rss_at() { awk '/^VmRSS/ { print $2 " KiB" }' "/proc/$listen/status" 2>/dev/null || echo "?"; }
first_minute=$((seconds < 120 ? seconds / 2 : 60))
sleep "$first_minute"
rss_early=$(rss_at)
sleep $((seconds - first_minute - 2 > 0 ? seconds - first_minute - 2 : 0))
rss_late=$(rss_at)
status=0
wait "$listen" || status=$?
closed=$(date +%s.%N)
for pid in "${busy[@]}" $writer; do kill "$pid" 2>/dev/null || true; done
busy=()
writer=

cat "$work/listen.err" >&2
echo "listen exit status: $status"
echo "resident memory after ${first_minute} s: $rss_early; near the end: $rss_late"
check=0
python3 "$work/signal.py" check "$work/fed-from" "$out" "$opened" "$closed" || check=1
[ "$status" -eq 0 ] && [ "$check" -eq 0 ]
