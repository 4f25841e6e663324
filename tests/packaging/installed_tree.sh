#!/usr/bin/env bash
# installed_tree.sh BUILD_DIR
#
# cmake --install into a staging folder (DESTDIR) under a prefix of its own,
# as make install PREFIX=... DESTDIR=... does: every file the desktop finds
# the recorder by is where it looks, under the one id; the installed desktop
# file and metainfo pass their validators; both programs installed run; the
# man pages are there for man, the changelog for Debian's tools, of the
# version the programs tell; the user unit names the tool under that prefix.
set -euo pipefail

build=${1:?usage: installed_tree.sh BUILD_DIR}
stage=$(mktemp -d /tmp/vginst.XXXXXX)
# cmake --install rewrites the build's list of what it installed: the list of
# a real make install, which removes it again, is kept.
manifest=$build/install_manifest.txt
[ ! -f "$manifest" ] || cp -p "$manifest" "$stage.manifest"
cleanup() {
    if [ -f "$stage.manifest" ]; then mv "$stage.manifest" "$manifest"; else rm -f "$manifest"; fi
    rm -rf "$stage"
}
trap cleanup EXIT
prefix=/opt/vosgrave-test
id=org.vosgrave.Vosgrave

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$stage.log" 2>&1 || {
    cat "$stage.log" >&2
    rm -f "$stage.log"
    exit 1
}
rm -f "$stage.log"
root=$stage$prefix

status=0
missing() { echo "not installed: ${1#"$stage"}" >&2; status=1; }
for file in bin/vosgrave bin/vosgrave-cli \
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$id.svg \
    share/man/man1/vosgrave.1.gz share/man/man1/vosgrave-cli.1.gz \
    share/doc/vosgrave/copyright share/doc/vosgrave/changelog.gz \
    share/doc/vosgrave/examples/vosgrave-autostart.desktop \
    lib/systemd/user/vosgrave-listen.service; do
    [ -f "$root/$file" ] || missing "$root/$file"
done
for size in 16 22 24 32 48 64 128 256; do
    [ -f "$root/share/icons/hicolor/${size}x$size/apps/$id.png" ] \
        || missing "$root/share/icons/hicolor/${size}x$size/apps/$id.png"
done
[ "$status" -eq 0 ] || exit 1

desktop-file-validate "$root/share/applications/$id.desktop"
appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" >/dev/null
grep -qx "Icon=$id" "$root/share/applications/$id.desktop" \
    || { echo "the desktop file names another icon than $id" >&2; exit 1; }
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$root/share/metainfo/$id.metainfo.xml" \
    || { echo "the metainfo launches another desktop file than $id.desktop" >&2; exit 1; }

for program in vosgrave vosgrave-cli; do
    QT_QPA_PLATFORM='' DISPLAY='' WAYLAND_DISPLAY='' "$root/bin/$program" --version | grep -qx "$program [0-9.]*" \
        || { echo "the installed $program does not tell its version" >&2; exit 1; }
done
version=$(QT_QPA_PLATFORM='' DISPLAY='' "$root/bin/vosgrave-cli" --version)
zcat "$root/share/doc/vosgrave/changelog.gz" | head -n 1 | grep -q "^vosgrave (${version#vosgrave-cli }) " \
    || { echo "the installed changelog is not of $version: $(zcat "$root/share/doc/vosgrave/changelog.gz" | head -n 1)" >&2; exit 1; }
MANWIDTH=100 man -l -P cat "$root/share/man/man1/vosgrave-cli.1.gz" 2>/dev/null | grep -q 'The Limit and the level' \
    || { echo "man cannot show the installed vosgrave-cli(1)" >&2; exit 1; }

unit=$root/lib/systemd/user/vosgrave-listen.service
grep -q "^ExecStart=$prefix/bin/vosgrave-cli " "$unit" \
    || { echo "the user unit does not start $prefix/bin/vosgrave-cli:" >&2; cat "$unit" >&2; exit 1; }
