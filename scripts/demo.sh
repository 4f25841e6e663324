#!/usr/bin/env bash
# demo.sh [BUILD_DIR]
#
# The recorder's main job on a machine with neither a sound card nor a display:
# makes the demo input (a quiet room tone with four bursts of sound), lets
# vosgrave-cli split it into the recordings the recorder would have made while
# listening to it, and lists them. Everything goes under BUILD_DIR/demo.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
cli="$build/cli/vosgrave-cli"
if [ ! -x "$cli" ]; then
  echo "demo: $cli is not built" >&2
  exit 1
fi

demo="$build/demo"
input="$demo/demo-input.wav"
recordings="$demo/recordings"
rm -rf "$recordings"
mkdir -p "$recordings"

bash "$here/make-demo-input.sh" "$input"
echo "Demo input: $input"
echo "  $(soxi -d "$input") of a quiet room tone with a whistle, three beeps, a plucked string and a hiss."
echo
echo "vosgrave-cli split, as the recorder listens by default (Peak, limit 50, 1 s before, 1 s after):"
"$cli" split "$input" --out "$recordings"
echo
echo "Recordings made under $recordings:"
find "$recordings" -name '*.wav' | sort | while read -r file; do
  printf '  %s  %s, %6d bytes, %s Hz\n' "${file#"$recordings"/}" "$(soxi -d "$file")" \
    "$(stat -c %s "$file")" "$(soxi -r "$file")"
done
