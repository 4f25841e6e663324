#!/usr/bin/env bash
# build-windows.sh [BUILD_DIR [CMAKE_FLAG...]]
#
# Cross-builds the Windows programs and their tests into BUILD_DIR (default
# build-windows) with MinGW-w64: libsndfile and libsoxr first (once, into
# BUILD_DIR/deps), then the configure with the toolchain file, then the build.
# Whatever the build runs under wine runs in the prefix BUILD_DIR/wine, never
# in ~/.wine.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-build-windows}")
shift || true

export WINEPREFIX=${WINEPREFIX:-$build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d}

bash "$root/scripts/build-windows-libs.sh" "$build/deps"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVOSGRAVE_WINDOWS_DEPS="$build/deps" "$@"
cmake --build "$build" -j"$(nproc)"
