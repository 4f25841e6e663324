#!/usr/bin/env bash
# Starts the recorder from the build folder given as $1.
set -euo pipefail
build=${1:-build}
exec bash "$(dirname "$0")/demo.sh" "$build"
