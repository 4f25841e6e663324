#!/usr/bin/env bash
# Cross-builds libsndfile and libsoxr for the Windows build, static, from the
# same Debian source packages (same versions, same Debian patches) as the
# Linux build's libraries, into PREFIX; so too the codec libraries through
# which libsndfile reads and writes FLAC, Ogg Vorbis and Ogg Opus (libogg,
# libvorbis with vorbisenc, libFLAC, libopus), from the sources of the
# installed -dev packages that the Linux libsndfile links. Built once: a stamp
# in PREFIX names the versions and this script's own checksum, and a second
# run with all unchanged does nothing. When the archives no longer offer those
# exact versions, it stops before building and says to upgrade the -dev
# packages first.
#
#   scripts/build-windows-libs.sh PREFIX
#
# MPEG is left out; WAV, AIFF, AU, W64, CAF, the PCM/ADPCM/u-law family, FLAC,
# Ogg Vorbis and Ogg Opus are built in.
set -euo pipefail

prefix=$(realpath -m "${1:?usage: $0 PREFIX}")
root=$(cd "$(dirname "$0")/.." && pwd)

# Source package and version of each library, "libsndfile=1.2.0-1+deb12u1":
# those the Linux build links and the codecs its libsndfile links.
dev_packages=(libsndfile1-dev libsoxr-dev libogg-dev libvorbis-dev libflac-dev libopus-dev)
if ! installed=$(dpkg-query -W -f='${source:Package}=${source:Version} ' "${dev_packages[@]}"); then
  echo "build-windows-libs: the Windows libraries are built from the sources of the installed" \
    "${dev_packages[*]}; install them first (make windows-deps)" >&2
  exit 1
fi
read -ra source_packages <<<"$installed"
# The "name=version" of the source package name.
source_named() {
  local wanted
  for wanted in "${source_packages[@]}"; do
    if [ "${wanted%%=*}" = "$1" ]; then
      echo "$wanted"
      return
    fi
  done
  echo "build-windows-libs: no installed -dev package is built from $1" >&2
  exit 1
}
stamp="$prefix/.built"
want="${source_packages[*]} $(sha256sum "$0" | cut -d' ' -f1)"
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
    "to fetch the sources of ${source_packages[*]} from" >&2
  exit 1
fi
apt_src=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/sources.list.d"
  -o Dir::State::Lists="$work/apt/lists" -o APT::Sandbox::User=root)
echo "Fetching the sources of ${source_packages[*]}" >&2
apt-get -qq "${apt_src[@]}" update
# Exactly the versions the Linux build links, or nothing: once the archive
# has moved on, the -dev packages are upgraded first, so both builds go on
# linking the same code.
for wanted in "${source_packages[@]}"; do
  name=${wanted%%=*}
  version=${wanted#*=}
  offered=$(apt-cache "${apt_src[@]}" showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | paste -sd' ')
  if ! tr ' ' '\n' <<<"$offered" | grep -qxF -- "$version"; then
    {
      echo "build-windows-libs: the archives no longer offer the sources of $name $version, the version"
      echo "one of the installed ${dev_packages[*]} was built from (offered: ${offered:-none})."
      echo "Upgrade them, so that the Linux and the Windows build link the same version, then build again:"
      echo "  apt-get update && apt-get install --only-upgrade ${dev_packages[*]}"
    } >&2
    exit 1
  fi
done
(cd "$work" && apt-get -qq "${apt_src[@]}" source --download-only "${source_packages[@]}")

# Unpacks one source package with Debian's patches applied; prints its folder.
# Its copyright file goes into PREFIX/share/licenses/NAME=VERSION, for the
# notices the Windows packages carry of the libraries linked into them.
unpack() {
  local name=${1%%=*} version=${1#*=}
  dpkg-source --no-check -x "$work/${name}_${version#*:}.dsc" "$work/$name" >/dev/null
  mkdir -p "$prefix/share/licenses"
  cp "$work/$name/debian/copyright" "$prefix/share/licenses/$1"
  echo "$work/$name"
}

# The project's toolchain, with the prefix as a root to search: each library
# finds those built before it there (their pkg-config files and CMake
# packages), never the build machine's own.
toolchain="$work/toolchain.cmake"
cat >"$toolchain" <<EOF
include("$root/cmake/mingw-w64-x86_64.cmake")
list(APPEND CMAKE_FIND_ROOT_PATH "$prefix")
EOF
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
unset PKG_CONFIG_PATH

# Runs a step of a build with its output kept back, shown only when it fails:
# the codecs' sources warn by the hundred.
quietly() {
  if ! "$@" >"$work/step.log" 2>&1; then
    cat "$work/step.log" >&2
    return 1
  fi
}

cross_build() {
  local src=$1
  shift
  quietly cmake -S "$src" -B "$src/build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -Wno-dev --no-warn-unused-cli "$@"
  quietly cmake --build "$src/build" -j"$(nproc)"
  quietly cmake --install "$src/build"
}

rm -rf "$prefix"
mkdir -p "$prefix"
echo "Cross-building ${source_packages[*]} into $prefix" >&2
# The codecs first, each before those that use it. Without the stack protector
# and the fortified functions, as the Windows programs are built: with MinGW
# both need libssp, which no pkg-config file names.
cross_build "$(unpack "$(source_named libogg)")" -DINSTALL_DOCS=OFF
cross_build "$(unpack "$(source_named libvorbis)")"
cross_build "$(unpack "$(source_named flac)")" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
# Its release lacks files that its CMake build includes; its configure script,
# which Debian's build runs, is whole. The default float build, which picks
# its SSE and AVX code at run time; a _FORTIFY_SOURCE of 0 keeps configure
# from choosing 2.
opus_src=$(unpack "$(source_named opus)")
(
  cd "$opus_src"
  quietly ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix CPPFLAGS=-D_FORTIFY_SOURCE=0 \
    --prefix="$prefix" --disable-shared --disable-doc --disable-extra-programs --disable-stack-protector
  quietly make -j"$(nproc)"
  quietly make install
)
# A static libFLAC's header declares no DLL imports only when told so.
# libsndfile quietly leaves the codecs out when it misses one of them; here
# that stops the build.
sndfile_src=$(unpack "$(source_named libsndfile)")
cross_build "$sndfile_src" -DENABLE_EXTERNAL_LIBS=ON -DCMAKE_C_FLAGS=-DFLAC__NO_DLL -DENABLE_MPEG=OFF \
  -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF
if ! grep -qx '#define HAVE_EXTERNAL_XIPH_LIBS 1' "$sndfile_src/build/src/config.h"; then
  echo "build-windows-libs: libsndfile left out FLAC, Vorbis and Opus: it did not find all of" \
    "libogg, libvorbis, libFLAC and libopus in $prefix" >&2
  exit 1
fi
# OpenMP only spreads channels over threads; without it the executable needs no
# libgomp and the samples are the same.
cross_build "$(unpack "$(source_named libsoxr)")" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
  -DWITH_LSR_BINDINGS=OFF
# libsoxr installs its pkg-config file on other systems only; the same one here,
# so the build finds both libraries the same way on both sides.
soxr_version=$(source_named libsoxr)
soxr_version=${soxr_version#*=}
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
