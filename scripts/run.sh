#!/usr/bin/env bash
# run.sh [BUILD_DIR]
#
# Starts the recorder as it is installed: the build is installed into
# BUILD_DIR/run (the programs, their desktop entry, icons and man pages) and
# started from there, so it records where the installed program does, into
# the Vosgrave folder of the user's music folder, never into the build folder,
# which make clean removes. It lives in the notification area: left-click its
# icon for Setup, right-click for Setup, About and Exit.
# Without a display there is no tray to live in: then this says so and shows
# the headless recorder, vosgrave-cli, at work on a demo input instead (it
# installs sox for the demo's input first).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
prefix="$build/run"
program="$prefix/bin/vosgrave"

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
  bash "$here/install-deps.sh" demo
  exec bash "$here/demo.sh" "$build"
fi

# cmake --install rewrites the build's list of what it installed; the list of
# a real make install, which removes that install again, is kept.
manifest="$build/install_manifest.txt"
kept=
if [ -f "$manifest" ]; then kept=$(mktemp) && cp -p "$manifest" "$kept"; fi
cmake --install "$build" --prefix "$(realpath -m "$prefix")" >/dev/null
if [ -n "$kept" ]; then mv "$kept" "$manifest"; else rm -f "$manifest"; fi
echo "Vosgrave runs in the notification area: left-click its icon for Setup, right-click for the menu."
echo "Recordings go into the Vosgrave folder of your music folder (\$XDG_MUSIC_DIR, usually ~/Music),"
echo "as the installed program's do, unless Setup names another folder."
exec "$program"
