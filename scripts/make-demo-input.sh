#!/usr/bin/env bash
# make-demo-input.sh OUT.wav
#
# Makes the demo's input: 24 s of 16-bit mono PCM at 44100 Hz, a quiet room
# tone with four bursts of sound in it: a rising whistle at 2 s, three short
# beeps at 7 s, a plucked string at 13 s and a hiss at 19 s. With the
# recorder's defaults each burst gives one recording. Needs only sox; every
# call runs with -R, so the same sox makes the same bytes.
set -euo pipefail

out=${1:?usage: make-demo-input.sh OUT.wav}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

piece=0
add() {   # add SOX-EFFECTS...: the next piece of the burst track
  piece=$((piece + 1))
  sox -R -r 44100 -c 1 -n -b 16 "$(printf '%s/%02d.wav' "$tmp" "$piece")" "$@"
}
quiet() { add trim 0 "$1"; }

quiet 2
add synth 1.2 sine 300-2000 vol 0.8 fade 0.02 1.2 0.05
quiet 3.8
for beep in 1 2 3; do
  add synth 0.15 sine 880 vol 0.8 fade 0.01 0.15 0.01
  [ "$beep" -lt 3 ] && quiet 0.25
done
quiet 5.45
add synth 2.5 pluck 220 vol 0.8
quiet 3.5
add synth 0.8 whitenoise vol 0.75 fade 0.05 0.8 0.3
quiet 4.2

sox -R "$tmp"/[0-9]*.wav "$tmp/bursts.wav"
sox -R -m -v 1 "$tmp/bursts.wav" \
  -v 1 "|sox -R -r 44100 -c 1 -n -p synth 24 brownnoise vol 0.004" \
  -r 44100 -c 1 -b 16 -e signed-integer "$out" trim 0 24
