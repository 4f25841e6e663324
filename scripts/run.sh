#!/usr/bin/env bash
# run.sh [BUILD_DIR]
#
# Starts the recorder from the build folder. It lives in the notification
# area: left-click its icon for Setup, right-click for Setup, About and Exit.
# Without a display there is no tray to live in: then this says so and shows
# the headless recorder, vosgrave-cli, at work on a demo input instead.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
program="$build/app/qt/vosgrave"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat <<TEXT
No display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the tray
recorder $program cannot show its icon. The same recorder runs without a
window as $build/cli/vosgrave-cli:

  $build/cli/vosgrave-cli devices          the input devices
  $build/cli/vosgrave-cli listen --out DIR record from the default input
  $build/cli/vosgrave-cli split FILE       cut a recording the way the recorder would

Here it is at work on a demo input:

TEXT
  exec bash "$here/demo.sh" "$build"
fi

if [ ! -x "$program" ]; then
  echo "run: $program is not built" >&2
  exit 1
fi
echo "Vosgrave runs in the notification area: left-click its icon for Setup, right-click for the menu."
echo "Recordings go under $(cd "$(dirname "$program")" && pwd) unless Setup names another folder."
exec "$program"
