#!/usr/bin/env bash
# Cross-builds libsndfile and libsoxr for the Windows build, static, from the
# same Debian source packages (same versions, same Debian patches) as the
# Linux build's libraries, into PREFIX. Built once: a stamp in PREFIX names the
# versions and this script's own checksum, and a second run with both unchanged
# does nothing. When the archives no longer offer those exact versions, it
# stops before building and says to upgrade the -dev packages first.
#
#   scripts/build-windows-libs.sh PREFIX
#
# The codecs that need further libraries (FLAC, Vorbis, Opus, MPEG) are left
# out; WAV, AIFF, AU, W64, CAF and the PCM/ADPCM/u-law family are built in.
set -euo pipefail

prefix=$(realpath -m "${1:?usage: $0 PREFIX}")
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# Source package and version of the libraries the Linux build links.
source_of() { dpkg-query -W -f='${source:Package}=${source:Version}' "$1"; }
dev_packages=(libsndfile1-dev libsoxr-dev)
sndfile=$(source_of "${dev_packages[0]}")
soxr=$(source_of "${dev_packages[1]}")
stamp="$prefix/.built"
want="$sndfile $soxr $(sha256sum "$0" | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A private deb-src list made of every list the system's apt reads: one-line
# entries (sources.list, sources.list.d/*.list) and deb822 stanzas
# (sources.list.d/*.sources), each deb entry as a deb-src one; the system's
# apt state stays untouched.
system_list=
system_parts=
eval "$(apt-config shell system_list Dir::Etc::SourceList/f system_parts Dir::Etc::SourceParts/d)"
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial"
for list in "$system_list" "$system_parts"*.list; do
  [ -f "$list" ] || continue
  sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$list" >>"$work/apt/sources.list.d/src.list"
done
for sources in "$system_parts"*.sources; do
  [ -f "$sources" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$sources" >"$work/apt/sources.list.d/src-$(basename "$sources")"
done
if ! [ -s "$work/apt/sources.list.d/src.list" ] && ! compgen -G "$work/apt/sources.list.d/*.sources" >/dev/null; then
  echo "build-windows-libs: apt names no archive (in $system_list or ${system_parts}*.list, *.sources)" \
    "to fetch the sources of $sndfile and $soxr from" >&2
  exit 1
fi
apt_src=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/sources.list.d"
  -o Dir::State::Lists="$work/apt/lists" -o APT::Sandbox::User=root)
echo "Fetching the sources of $sndfile and $soxr" >&2
apt-get -qq "${apt_src[@]}" update
# Exactly the versions the Linux build links, or nothing: once the archive
# has moved on, the -dev packages are upgraded first, so both builds go on
# linking the same code.
for wanted in "$sndfile" "$soxr"; do
  name=${wanted%%=*}
  version=${wanted#*=}
  offered=$(apt-cache "${apt_src[@]}" showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | paste -sd' ')
  if ! tr ' ' '\n' <<<"$offered" | grep -qxF -- "$version"; then
    {
      echo "build-windows-libs: the archives no longer offer the sources of $name $version, the version"
      echo "the installed ${dev_packages[*]} were built from (offered: ${offered:-none})."
      echo "Upgrade them, so that the Linux and the Windows build link the same version, then build again:"
      echo "  apt-get update && apt-get install --only-upgrade ${dev_packages[*]}"
    } >&2
    exit 1
  fi
done
(cd "$work" && apt-get -qq "${apt_src[@]}" source --download-only "$sndfile" "$soxr")

# Unpacks one source package with Debian's patches applied; prints its folder.
unpack() {
  local name=${1%%=*} version=${1#*=}
  dpkg-source --no-check -x "$work/${name}_${version#*:}.dsc" "$work/$name" >/dev/null
  echo "$work/$name"
}

cross_build() {
  local src=$1
  shift
  cmake -S "$src" -B "$src/build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -Wno-dev --no-warn-unused-cli "$@" >/dev/null
  cmake --build "$src/build" -j"$(nproc)" >/dev/null
  cmake --install "$src/build" >/dev/null
}

rm -rf "$prefix"
mkdir -p "$prefix"
echo "Cross-building $sndfile and $soxr into $prefix" >&2
cross_build "$(unpack "$sndfile")" -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF \
  -DBUILD_TESTING=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF
# OpenMP only spreads channels over threads; without it the executable needs no
# libgomp and the samples are the same.
cross_build "$(unpack "$soxr")" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
  -DWITH_LSR_BINDINGS=OFF
# libsoxr installs its pkg-config file on other systems only; the same one here,
# so the build finds both libraries the same way on both sides.
soxr_version=${soxr#*=}
soxr_version=${soxr_version%-*}
cat >"$prefix/lib/pkgconfig/soxr.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: soxr
Description: High quality, one-dimensional sample-rate conversion library
Version: $soxr_version
Libs: -L\${libdir} -lsoxr
Cflags: -I\${includedir}
EOF
echo "$want" >"$stamp"
