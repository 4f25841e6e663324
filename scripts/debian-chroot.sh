# scripts/debian-chroot.sh - a fresh Debian 12 (bookworm) to try things in, for
# the scripts that test what a user of a new machine meets. Sourced, as root:
#
#   debian_chroot_enter CACHE   unpacks a new chroot into CACHE/root.XXXXXX (its
#                               path in $root), mounts proc, sys, dev and apt's
#                               package cache into it, points apt at
#                               deb.debian.org and reads the package lists; every
#                               mount is undone, everything still running in it
#                               ended and the chroot removed when the script
#                               exits, however it exits
#   in_chroot CMD...            runs CMD as root in the chroot, with a bare
#                               environment
#   apt_install PACKAGE...      installs with apt in the chroot (log: $root/tmp/apt.log)
#   fail TEXT                   says TEXT as the calling script ($debian_chroot_tag) and exits 1
#
# The base system (debootstrap --variant=minbase) is made once and kept as
# CACHE/bookworm-minbase.tar.gz, and the packages apt fetches stay in
# CACHE/archives, so a rerun downloads only the package lists.

debian_chroot_mirror=http://deb.debian.org/debian
debian_chroot_tag=${debian_chroot_tag:-$(basename "$0" .sh)}

fail() {
    echo "$debian_chroot_tag: $*" >&2
    exit 1
}

debian_chroot_enter() {
    local cache
    mkdir -p "$1/archives/partial"
    # Without symbolic links: the chroot's path is compared with what /proc and
    # /proc/mounts say.
    cache=$(cd "$1" && pwd -P)
    local base=$cache/bookworm-minbase.tar.gz
    if [ ! -f "$base" ]; then
        echo "$debian_chroot_tag: making the Debian 12 base system (once, kept in $base)" >&2
        rm -rf "$cache/bootstrap"
        debootstrap --variant=minbase bookworm "$cache/bootstrap" "$debian_chroot_mirror" \
            >"$cache/debootstrap.log" 2>&1 || {
            tail -n 20 "$cache/debootstrap.log" >&2
            fail "debootstrap failed (whole log: $cache/debootstrap.log)"
        }
        tar -C "$cache/bootstrap" -czf "$base.part" . && mv "$base.part" "$base"
        rm -rf "$cache/bootstrap"
    fi

    root=$(mktemp -d "$cache/root.XXXXXX")
    debian_chroot_mounts=()
    trap debian_chroot_cleanup EXIT
    trap 'exit 1' INT TERM HUP
    tar -C "$root" -xzf "$base"
    debian_chroot_mount /proc -t proc proc
    debian_chroot_mount /sys -t sysfs sysfs
    debian_chroot_mount /dev --bind /dev
    debian_chroot_mount /dev/pts --bind /dev/pts
    debian_chroot_mount /var/cache/apt/archives --bind "$cache/archives"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    cat >"$root/etc/apt/sources.list" <<SOURCES
deb $debian_chroot_mirror bookworm main
deb $debian_chroot_mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
    in_chroot apt-get update -q >"$root/tmp/apt.log" 2>&1 || { cat "$root/tmp/apt.log" >&2; fail "apt-get update failed"; }
}

debian_chroot_mount() {   # debian_chroot_mount TARGET MOUNT-ARGUMENTS...
    local target=$root$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    debian_chroot_mounts+=("$target")
}

# Whatever still runs with the chroot as its root was started by the script.
debian_chroot_end_processes() {
    local link pid
    for link in /proc/[0-9]*/root; do
        pid=${link#/proc/}
        pid=${pid%/root}
        if [ "$(readlink "$link" 2>/dev/null)" = "$root" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    done
}

debian_chroot_cleanup() {
    local i
    debian_chroot_end_processes
    for ((i = ${#debian_chroot_mounts[@]} - 1; i >= 0; i--)); do
        umount "${debian_chroot_mounts[i]}" 2>/dev/null || umount -l "${debian_chroot_mounts[i]}" || true
    done
    # Only once nothing is mounted in it any more.
    if ! grep -q " $root/" /proc/mounts; then rm -rf "$root"; fi
}

in_chroot() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }

apt_install() {
    in_chroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" \
        >>"$root/tmp/apt.log" 2>&1 || { tail -n 30 "$root/tmp/apt.log" >&2; fail "apt-get install $* failed"; }
}
