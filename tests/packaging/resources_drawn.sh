#!/usr/bin/env bash
# resources_drawn.sh SOURCE_DIR
#
# The committed pictures of res/ are what scripts/draw-resources.py draws
# today, byte for byte: a picture edited by hand, or a change to the script
# whose pictures were not redrawn and committed, fails here.
set -euo pipefail

source_dir=${1:?usage: resources_drawn.sh SOURCE_DIR}
work=$(mktemp -d /tmp/vgres.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 "$source_dir/scripts/draw-resources.py" "$work"
status=0
while IFS= read -r -d '' drawn; do
    relative=${drawn#"$work"/}
    cmp -s "$drawn" "$source_dir/res/$relative" || {
        echo "res/$relative differs from what scripts/draw-resources.py draws" >&2
        status=1
    }
done < <(find "$work" -type f -print0)
exit "$status"
