#!/usr/bin/env bash
# scripts/test-setup.sh BUILD
#
# The README's set-up as a new machine meets it, in a fresh Debian 12 chroot
# (scripts/debian-chroot.sh, its base system and apt's packages kept in
# BUILD/deb-test) holding a copy of this source tree and, as a fresh Debian
# may lack it, make:
#   - make run, without a display: installs what building and running need
#     and nothing the tests use (no test framework, no format checker, no
#     virtual display or tray host, no sound server, no systemd), builds the
#     programs without the tests and shows the tool splitting the demo input
#     into recordings (installing sox for the demo)
#   - make deb: with what its own install set adds, the package is made
# It says how many packages each step installed. Needs root (chroot, mounts):
# as a user, runs itself through sudo.
set -euo pipefail

build=${1:?usage: test-setup.sh BUILD}
[ "$(id -u)" -eq 0 ] || exec sudo bash "$0" "$@"
build=$(cd "$build" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
. "$source_dir/scripts/debian-chroot.sh"
debian_chroot_enter "$build/deb-test"

# The tree as a checkout has it: tracked and new files, nothing ignored (no build folder).
mkdir "$root/src"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard \
    | (cd "$source_dir" && tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -C "$root/src" -xf -
apt_install make

packages() { in_chroot dpkg-query -W -f='${Package}\n' | sort; }
count_since() { comm -13 "$1" <(packages) | wc -l; }
packages >"$root/tmp/before-run"

in_chroot bash /src/scripts/install-deps.sh >>"$root/tmp/apt.log" 2>&1 || { tail -n 30 "$root/tmp/apt.log" >&2; fail "install-deps.sh failed"; }
run_count=$(count_since "$root/tmp/before-run")
# What make test brings and running must not: the tests' tools and every sound
# server (the desktop's own is used) or systemd (whose user units would start one).
for tool in libgtest-dev libgmock-dev libbenchmark-dev clang-format xvfb trayer xdotool imagemagick \
    espeak-ng sox pulseaudio pipewire pipewire-pulse wireplumber systemd appstream desktop-file-utils; do
    if in_chroot dpkg-query -W -f='${Status}' "$tool" 2>/dev/null | grep -q 'install ok installed'; then
        fail "building and running installed $tool, which only the tests need"
    fi
done

in_chroot env HOME=/root make -C /src run >"$root/tmp/run.log" 2>&1 || { tail -n 40 "$root/tmp/run.log" >&2; fail "make run failed"; }
grep -q '^Recordings made under' "$root/tmp/run.log" || { cat "$root/tmp/run.log" >&2; fail "make run showed no demo"; }
[ ! -e "$root/src/build/tests" ] || fail "make run built the tests"
demo_count=$(count_since "$root/tmp/before-run")
echo "$debian_chroot_tag: make run installed $run_count packages to build and run, $demo_count with the headless demo's sox" >&2

packages >"$root/tmp/before-deb"
in_chroot env HOME=/root make -C /src deb >"$root/tmp/deb.log" 2>&1 || { tail -n 40 "$root/tmp/deb.log" >&2; fail "make deb failed"; }
ls "$root"/src/build/package/vosgrave_*.deb >/dev/null 2>&1 || fail "make deb made no package"
echo "$debian_chroot_tag: make deb installed $(count_since "$root/tmp/before-deb") more packages and made $(basename "$root"/src/build/package/vosgrave_*.deb)" >&2
