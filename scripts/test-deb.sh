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
# The chroot is scripts/debian-chroot.sh's, its base system and apt's packages
# kept in BUILD/deb-test, so a rerun downloads only the package lists. Needs
# root (chroot, mounts): as a user, runs itself through sudo.
set -euo pipefail

build=${1:?usage: test-deb.sh BUILD}
[ "$(id -u)" -eq 0 ] || exec sudo bash "$0" "$@"
build=$(cd "$build" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
. "$source_dir/scripts/debian-chroot.sh"

debs=("$build"/package/vosgrave_*.deb)
[ -f "${debs[0]}" ] || fail "no package in $build/package: make deb first"
[ "${#debs[@]}" -eq 1 ] || fail "more than one package in $build/package: ${debs[*]}"
deb=${debs[0]}

# Its notes (I:) are shown too; lintian speaks of its own root privileges.
lintian --fail-on error,warning --display-info "$deb" 2> >(grep -v 'running with root privileges' >&2) >&2 \
    || fail "lintian finds errors or warnings in $(basename "$deb")"
echo "test-deb: lintian finds no error or warning in $(basename "$deb")" >&2

debian_chroot_enter "$build/deb-test"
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
# One time zone for both: the names and the events logs' times are local.
TZ=UTC "$build/cli/vosgrave-cli" split -q --out "$work/host" --start "$start" "$work/demo.wav" >/dev/null
in_chroot env TZ=UTC vosgrave-cli split -q --out /tmp/vosgrave-test/chroot --start "$start" \
    /tmp/vosgrave-test/demo.wav >/dev/null || fail "the installed vosgrave-cli split failed"
made=$(cd "$work/chroot" && find . -type f -name '*.wav' | sort)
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
