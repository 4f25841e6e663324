#!/usr/bin/env bash
# package-windows.sh [BUILD_DIR]
#
# Makes the Windows packages of a Windows build (scripts/build-windows.sh) in
# BUILD_DIR/package (default build-windows):
#   Vosgrave-VERSION-portable.zip  the folder Vosgrave-VERSION: both programs,
#                                  LICENSE.txt, README.txt and
#                                  THIRD-PARTY-NOTICES.txt
#   Vosgrave-VERSION-setup.exe     the installer (packaging/windows/installer.nsi)
# Both are made of one stripped install of the build (cmake --install --strip);
# the programs in the build folder keep their symbols for debugging. VERSION
# is the project's, as the build's CMake cache holds it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-build-windows}")

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "package-windows.sh: $build is no configured Windows build (make windows makes one)" >&2
  exit 1
fi
# Windows counts a version in four 16-bit numbers: 1.00 is 1.0.0.0 there.
IFS=. read -ra parts <<<"$version"
numbers=()
for index in 0 1 2 3; do
  numbers+=("$((10#${parts[index]:-0}))")
done
version_numbers=$(IFS=.; echo "${numbers[*]}")

package=$build/package
folder=Vosgrave-$version
stage=$package/$folder
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" --strip >/dev/null

zip_file=$package/Vosgrave-$version-portable.zip
rm -f "$zip_file"
(cd "$package" && zip -q -9 -r -X -D "$zip_file" "$folder")

makensis -V2 -DVERSION="$version" -DVERSION_NUMBERS="$version_numbers" -DSTAGE="$stage" \
  -DOUTFILE="$package/Vosgrave-$version-setup.exe" "$root/packaging/windows/installer.nsi"

echo "$zip_file"
echo "$package/Vosgrave-$version-setup.exe"
