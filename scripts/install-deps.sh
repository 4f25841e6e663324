#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Vosgrave need;
# with the argument "windows" also the cross toolchain and wine that the Windows
# build and its tests need (scripts/build-windows-libs.sh, scripts/test-windows.sh);
# with "fuzz" also clang and its libFuzzer and sanitizer runtimes (make fuzz);
# with "deb" also what makes the Debian package and the chroot that tests it
# (make deb, scripts/test-deb.sh).
# Idempotent: asks apt only for what is missing, so a second run does nothing.
# Works as root or as a user with sudo.
set -euo pipefail

packages=(
  # build and tests
  build-essential cmake pkg-config git clang-format python3
  libgtest-dev libgmock-dev libbenchmark-dev
  # audio: input files, resampling, capture
  libsndfile1-dev libsoxr-dev portaudio19-dev
  # the tray program
  qt6-base-dev fonts-ipafont-gothic
  # the real audio stack the capture tests start, and the demo/benchmark inputs
  pulseaudio pulseaudio-utils libasound2-plugins sox espeak-ng
  # the peak memory of scripts/bench-split.sh
  time
  # a virtual display with a tray host, for the screenshot script
  xvfb trayer xdotool imagemagick x11-utils
  # the validators of the installed desktop file and metainfo, and man for the man pages
  desktop-file-utils appstream man-db
  # systemd-analyze, which checks the systemd user unit for listening at login
  systemd
)
if [ "${1:-}" = windows ]; then
  packages+=(
    # the posix thread model only: the mingw-w64 metapackage would add the
    # win32 model (no std::thread) and the 32-bit compilers
    g++-mingw-w64-x86-64-posix
    # the 64-bit loader, and the wine and wineserver commands
    wine64 wine
    # dpkg-source, which unpacks the library sources for the Windows build
    dpkg-dev
  )
fi
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-dev)
fi
if [ "${1:-}" = deb ]; then
  packages+=(
    # dpkg-shlibdeps, which finds the package's dependencies
    dpkg-dev
    # a fresh Debian 12 for the package to be installed into
    debootstrap
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
