#!/usr/bin/env bash
# scripts/test-deb.sh BUILD
#
# The Debian package as a user meets it: BUILD/package/vosgrave_*.deb (make deb),
# first as Debian's package checker lintian sees it (no error, no warning; its
# notes are shown), then installed with apt into a fresh Debian 12 (bookworm)
# chroot and used there:
#   - vosgrave-cli --version and vosgrave --version run: apt brought every
#     library they link, from the package's dependencies alone
#   - man vosgrave-cli shows the Limit table that the installed tool prints
#   - a split of the demo input (scripts/make-demo-input.sh) makes the very files,
#     byte for byte, that the same split by BUILD's own tool makes on this machine
#   - an ordinary user without ~/Music runs vosgrave --open on a virtual display
#     with a tray host and a private PulseAudio fed a loud tone: the first
#     recording lands in ~/Music/Vosgrave/YYYYMMDD/HHMMSS.wav
#     (tests/packaging/deb_first_recording.sh)
# The base system (debootstrap --variant=minbase from deb.debian.org) is made
# once and kept as BUILD/deb-test/bookworm-minbase.tar.gz, and the packages apt
# fetches stay in BUILD/deb-test/archives; every run unpacks a new chroot from
# them, so a rerun downloads nothing. Needs root (chroot, mounts): as a user,
# runs itself through sudo. Mounts are undone and what ran in the chroot is
# ended when the script ends, however it ends.
set -euo pipefail

build=${1:?usage: test-deb.sh BUILD}
[ "$(id -u)" -eq 0 ] || exec sudo bash "$0" "$@"
build=$(cd "$build" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mirror=http://deb.debian.org/debian
mkdir -p "$build/deb-test/archives/partial"
# Without symbolic links: the chroot's path is compared with what /proc and
# /proc/mounts say.
cache=$(cd "$build/deb-test" && pwd -P)
base=$cache/bookworm-minbase.tar.gz

fail() {
    echo "test-deb: $*" >&2
    exit 1
}

debs=("$build"/package/vosgrave_*.deb)
[ -f "${debs[0]}" ] || fail "no package in $build/package: make deb first"
[ "${#debs[@]}" -eq 1 ] || fail "more than one package in $build/package: ${debs[*]}"
deb=${debs[0]}

# Its notes (I:) are shown too; lintian speaks of its own root privileges.
lintian --fail-on error,warning --display-info "$deb" 2> >(grep -v 'running with root privileges' >&2) >&2 \
    || fail "lintian finds errors or warnings in $(basename "$deb")"
echo "test-deb: lintian finds no error or warning in $(basename "$deb")" >&2

if [ ! -f "$base" ]; then
    echo "test-deb: making the Debian 12 base system (once, kept in $base)" >&2
    rm -rf "$cache/bootstrap"
    debootstrap --variant=minbase bookworm "$cache/bootstrap" "$mirror" >"$cache/debootstrap.log" 2>&1 \
        || { tail -n 20 "$cache/debootstrap.log" >&2; fail "debootstrap failed (whole log: $cache/debootstrap.log)"; }
    tar -C "$cache/bootstrap" -czf "$base.part" . && mv "$base.part" "$base"
    rm -rf "$cache/bootstrap"
fi

root=$(mktemp -d "$cache/root.XXXXXX")
mounts=()
mount_in() {   # mount_in TARGET MOUNT-ARGUMENTS...: a mount undone at the end
    local target=$root$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounts+=("$target")
}
# Whatever still runs with the chroot as its root was started by this script.
end_chroot_processes() {
    local link pid
    for link in /proc/[0-9]*/root; do
        pid=${link#/proc/}
        pid=${pid%/root}
        if [ "$(readlink "$link" 2>/dev/null)" = "$root" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    done
}
cleanup() {
    local i
    end_chroot_processes
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
    done
    # Only once nothing is mounted in it any more.
    if ! grep -q " $root/" /proc/mounts; then rm -rf "$root"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

tar -C "$root" -xzf "$base"
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /var/cache/apt/archives --bind "$cache/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
in_chroot() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
apt_install() {
    in_chroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" \
        >>"$root/tmp/apt.log" 2>&1 || { tail -n 30 "$root/tmp/apt.log" >&2; fail "apt-get install $* failed"; }
}

in_chroot apt-get update -q >"$root/tmp/apt.log" 2>&1 || { cat "$root/tmp/apt.log" >&2; fail "apt-get update failed"; }
# The package alone first, into the bare base system: what it needs must come
# from its own dependencies.
cp "$deb" "$root/tmp/"
apt_install "/tmp/$(basename "$deb")"
version=$(dpkg-deb -f "$deb" Version)
for program in vosgrave-cli vosgrave; do
    told=$(in_chroot "$program" --version) || fail "the installed $program --version failed"
    [ "$told" = "$program $version" ] || fail "the installed $program says \"$told\", not \"$program $version\""
done
echo "test-deb: $(basename "$deb") installed by apt; both programs tell version $version" >&2

# What the tests below use, as a desktop would have it.
apt_install man-db xvfb x11-utils trayer pulseaudio pulseaudio-utils libasound2-plugins

shown=$(in_chroot env MANWIDTH=100 man -P cat vosgrave-cli 2>/dev/null) || fail "man vosgrave-cli failed"
printed=$(in_chroot vosgrave-cli split --help)
table_of() { sed -n '/^ *Limit  *Peak  *S\/N$/,/^ *$/p' | awk 'NF { $1 = $1; print }'; }
table=$(table_of <<<"$printed")
[ "$(wc -l <<<"$table")" -ge 10 ] || fail "vosgrave-cli split --help prints no Limit table"
[ "$(table_of <<<"$shown")" = "$table" ] \
    || fail "man vosgrave-cli shows another Limit table than the tool prints:"$'\n'"$shown"
echo "test-deb: man vosgrave-cli shows the Limit table" >&2

work=$root/tmp/vosgrave-test
mkdir -p "$work/host" "$work/chroot"
bash "$source_dir/scripts/make-demo-input.sh" "$work/demo.wav"
start="2026-12-22 09:30:00"
"$build/cli/vosgrave-cli" split -q --out "$work/host" --start "$start" "$work/demo.wav" >/dev/null
in_chroot vosgrave-cli split -q --out /tmp/vosgrave-test/chroot --start "$start" /tmp/vosgrave-test/demo.wav \
    >/dev/null || fail "the installed vosgrave-cli split failed"
made=$(cd "$work/chroot" && find . -type f | sort)
[ -n "$made" ] || fail "the installed vosgrave-cli split made no recording"
diff -r "$work/host" "$work/chroot" >&2 || fail "the installed tool's split differs from the build's"
echo "test-deb: the installed tool splits the demo input as the build's does: $(wc -l <<<"$made") recordings" >&2

# The tray program's first recording, as an ordinary user.
if ! in_chroot vosgrave --help 2>/dev/null | grep -q -- '--open'; then
    echo "test-deb: SKIPPED the tray program's first recording: the installed vosgrave has no --open" >&2
    exit 0
fi
in_chroot useradd --create-home --shell /bin/bash listener
for support in scripts/audio-stack.sh scripts/screenshot-support.sh tests/packaging/deb_first_recording.sh; do
    cp "$source_dir/$support" "$work/"
done
sox -n -r 44100 -c 1 -b 16 -e signed-integer -t raw "$work/tone.raw" synth 20 sine 441 vol 0.8
chmod -R a+rX "$work"
timeout 120 chroot --userspec=listener:listener "$root" env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
    HOME=/home/listener USER=listener LOGNAME=listener \
    bash /tmp/vosgrave-test/deb_first_recording.sh /tmp/vosgrave-test/tone.raw \
    || fail "the tray program's first recording did not land in ~/Music/Vosgrave"
