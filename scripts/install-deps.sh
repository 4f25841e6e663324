#!/usr/bin/env bash
# scripts/install-deps.sh [SET...]
#
# Installs the Debian packages a task needs, asking apt only for what is missing
# (a second run does nothing). Works as root or as a user with sudo.
#
#   (no set)  building and running: make run, make install
#   demo      the headless demo of make run on a machine without a display (sox)
#   test      everything make test needs besides: Google Test and Benchmark, the
#             format check, the test sound servers, virtual displays and tray
#             hosts, the signal makers and the validators
#   deb       making the Debian package (make deb)
#   test-deb  checking it and trying it in a fresh Debian 12 (make test-deb, make test-setup)
#   windows   the cross toolchain and wine of the Windows build and its tests
#   fuzz      clang with libFuzzer and the sanitizer runtimes (make fuzz)
#
# Building and running never install a sound server: the recorder uses the one
# the desktop runs. The test sets bring PulseAudio and PipeWire only for the
# tests' private servers; a server package installed here has the user units
# its package enables for every user (the login session's sound server)
# disabled again, so a desktop's own sound set-up is not changed by a test
# machine's packages. A server package that was already installed is left as
# it was.
set -euo pipefail

# Building and running.
packages=(
  build-essential cmake pkg-config
  # input files, resampling; capture through the sound server, or PortAudio
  libsndfile1-dev libsoxr-dev libpulse-dev portaudio19-dev
  # the tray program, on X11 and on Wayland, and its dialog font; xcb, through
  # which it looks for a panel's tray
  qt6-base-dev qt6-wayland fonts-ipafont-gothic libxcb1-dev
)
# The sound servers' packages, and the user units each enables for everyone.
declare -A server_units=(
  [pulseaudio]="pulseaudio.service pulseaudio.socket"
  [pipewire]="pipewire.service pipewire.socket"
  [pipewire-pulse]="pipewire-pulse.service pipewire-pulse.socket"
  [wireplumber]="wireplumber.service"
)

for set in "$@"; do
  case $set in
  demo) packages+=(sox) ;;
  test)
    packages+=(
      git clang-format python3 libgtest-dev libgmock-dev libbenchmark-dev
      # the private sound servers the capture tests start, each on its own
      # session bus, and PortAudio's way to them
      pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon libasound2-plugins
      # the test signals, the demo and benchmark inputs, their peak memory
      sox espeak-ng time
      # virtual displays with an XEmbed tray host, a StatusNotifier host of
      # the tests' own (D-Bus from Python) and a real StatusNotifier panel, and
      # the screenshots
      xvfb trayer xfce4-panel xdotool imagemagick x11-utils python3-dbus python3-gi
      # a headless Wayland compositor, for the tray program's start on Wayland
      weston
      # the layout test's second font
      fonts-dejavu-core
      # the browser that loads the day pages
      chromium
      # a second decoder of the FLAC and Opus recordings, besides libsndfile
      ffmpeg
      # the validators of the desktop file, the metainfo, the man pages and
      # the systemd user unit
      desktop-file-utils appstream man-db systemd
    )
    ;;
  deb)
    # dpkg-shlibdeps and dpkg-buildflags; file, which CPack's package
    # generator runs on every installed file
    packages+=(dpkg-dev file)
    ;;
  test-deb)
    # lintian, which checks the package; a fresh Debian 12 for the package to
    # be installed into, and for make run and make deb to be tried in
    packages+=(lintian debootstrap)
    ;;
  windows)
    packages+=(
      # the posix thread model only: the mingw-w64 metapackage would add the
      # win32 model (no std::thread) and the 32-bit compilers
      g++-mingw-w64-x86-64-posix
      # the 64-bit loader, and the wine and wineserver commands
      wine64 wine
      # dpkg-source, which unpacks the library sources for the Windows build
      dpkg-dev
      # Google Test's sources, built with the cross compiler; the resource maker
      libgtest-dev python3
      # the installer's and the portable zip's makers (make windows-package)
      nsis zip
    )
    ;;
  fuzz) packages+=(clang libclang-rt-dev) ;;
  *) echo "install-deps.sh: unknown set '$set' (demo, test, deb, test-deb, windows, fuzz)" >&2; exit 2 ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

# Only the units of servers that were not there before this run.
units=()
for p in "${missing[@]}"; do
  if [ -n "${server_units[$p]:-}" ]; then read -ra more <<<"${server_units[$p]}"; units+=("${more[@]}"); fi
done
if [ ${#units[@]} -gt 0 ] && [ -d /etc/systemd/user ]; then
  echo "Disabling for every user's login session (the tests start their own servers): ${units[*]}" >&2
  # What systemctl --global disable does, also where systemd is not installed:
  # the links go, the package's record stays, so an upgrade keeps them off.
  for unit in "${units[@]}"; do
    "${sudo[@]}" find /etc/systemd/user -name "$unit" -type l -delete
  done
fi
