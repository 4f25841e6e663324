#!/usr/bin/env bash
# fuzz/make-seed-corpus.sh - the fuzz targets' seed corpus: short inputs with bursts.
#
#   make-seed-corpus.sh DIR
#
# Writes into DIR (made if missing) a few short audio files of the kinds split
# reads: WAV in 8-, 16-, 24-bit, float, u-law, a-law and IMA ADPCM codings, AIFF,
# AIFF-C, AU and CAF, mono and stereo, at 8000 to 48000 Hz; each is quiet room
# noise with a loud burst in it, so that the gate opens and closes a recording.
# Beside them the forms a user meets that sox does not make: the recorder's
# own 46-byte-header recording, a WAV whose data size is the "unknown length"
# that streaming programs write, and a WAV cut off in its data. Deterministic:
# the same bytes on every run (a fixed noise seed).
set -euo pipefail

[ $# -eq 1 ] || { sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
dir=$1
mkdir -p "$dir"
command -v sox >/dev/null || { echo "make-seed-corpus.sh: sox is needed" >&2; exit 1; }

raw=(-t raw -r 44100 -e signed -b 16 -c 1)
signal=$dir/.signal.raw
trap 'rm -f "$signal" "$signal.22050"' EXIT
# 0.8 s at 44100 Hz, 16-bit mono: low noise, with a loud 1 kHz burst from 0.2 to 0.5 s.
python3 - "$signal" <<'PY'
import math, struct, sys
rate = 44100
samples = []
for i in range(int(0.8 * rate)):
    t = i / rate
    loud = 0.2 <= t < 0.5
    samples.append(int(26000 * math.sin(2 * math.pi * 1000 * t)) if loud else (i * 7919) % 400 - 200)
open(sys.argv[1], 'wb').write(struct.pack('<%dh' % len(samples), *samples))
PY

# The signal in the format the options after NAME RATE CHANNELS give.
burst() {
    local name=$1 rate=$2 channels=$3
    shift 3
    sox -q -R -D "${raw[@]}" "$signal" -r "$rate" -c "$channels" "$@" "$dir/$name"
}

burst pcm16-mono-44100.wav 44100 1 -b 16 -e signed
burst pcm16-stereo-22050.wav 22050 2 -b 16 -e signed
burst pcm8-mono-11025.wav 11025 1 -b 8 -e unsigned
burst pcm24-mono-48000.wav 48000 1 -b 24 -e signed
burst float32-stereo-8000.wav 8000 2 -b 32 -e floating-point
burst ulaw-mono-8000.wav 8000 1 -e u-law
burst alaw-mono-8000.wav 8000 1 -e a-law
burst ima-adpcm-mono-8000.wav 8000 1 -e ima-adpcm
burst pcm16-mono-16000.aiff 16000 1 -b 16 -e signed
burst pcm24-stereo-11025.aifc 11025 2 -b 24 -e signed -t aifc
burst ulaw-mono-8000.au 8000 1 -e u-law
burst pcm16-mono-22050.au 22050 1 -b 16 -e signed
burst pcm16-mono-8000.caf 8000 1 -b 16 -e signed

# The signal at 22050 Hz, wrapped by hand.
sox -q -R -D "${raw[@]}" "$signal" -r 22050 -t raw "$signal.22050"
python3 - "$dir" "$signal.22050" <<'PY'
import struct, sys

dir = sys.argv[1]
data = open(sys.argv[2], 'rb').read()

def wav(data, rate, fmt_bytes=16, data_size=None):
    fmt = struct.pack('<HHIIHH', 1, 1, rate, 2 * rate, 2, 16)
    if fmt_bytes == 18:
        fmt += struct.pack('<H', 0)
    size = len(data) if data_size is None else data_size
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', size) + data
    return b'RIFF' + struct.pack('<I', len(body)) + body

def write(name, content):
    with open(f'{dir}/{name}', 'wb') as f:
        f.write(content)

write('recorder-own-22050.wav', wav(data, 22050, fmt_bytes=18))
write('unknown-length-22050.wav', wav(data, 22050, data_size=0x7ffff000))
write('cut-in-data-22050.wav', wav(data, 22050)[:44 + len(data) // 2 + 1])
PY
