#!/usr/bin/env bash
# windows_libs_sources.sh [SCRIPT] - scripts/build-windows-libs.sh (or SCRIPT)
# on machines whose apt names its archives in each of the ways apt reads them,
# and on the day the archives have moved past the installed -dev packages.
#
# Each case gives the script apt lists of its own (APT_CONFIG names them, as
# apt reads them) and installed versions that no archive offers any more (a
# dpkg-query ahead of the system's on PATH). The script must then stop before
# any download or build, with exit 1 and a message naming the package, the
# version and the upgrade to make, and the versions the archive offers, which
# shows that it found the archive. Needs the network, as the script does.
# Exit 0 when every case holds.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
script=$(realpath "${1:-$root/scripts/build-windows-libs.sh}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
case "$*" in
*libsndfile1-dev*) printf 'libsndfile=1.0.28-1' ;;
*libsoxr-dev*) printf 'libsoxr=0.1.3-4' ;;
*) exit 1 ;;
esac
EOF
chmod +x "$work/bin/dpkg-query"

archive=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
suite=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)

one_line_list() { printf 'deb [signed-by=%s] %s %s main\n# deb-src %s %s main\n' "$keyring" "$archive" \
  "$suite" "$archive" "$suite"; }
stanza() { printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' "$archive" "$suite" \
  "$keyring"; }

failures=0
# check NAME WHAT TEXT...: the case NAME ends with exit 1 and every TEXT in its output.
check() {
  local name=$1 expected=$2
  local case_dir="$work/$name"
  local status=0
  APT_CONFIG="$case_dir/apt.conf" PATH="$work/bin:$PATH" \
    bash "$script" "$case_dir/prefix" >"$case_dir/out" 2>&1 || status=$?
  local problem=
  [ "$status" -eq 1 ] || problem="exit $status"
  for text in "${@:3}"; do
    grep -qF -- "$text" "$case_dir/out" || problem="${problem:+$problem; }no '$text'"
  done
  [ ! -e "$case_dir/prefix" ] || problem="${problem:+$problem; }built into the prefix"
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    printf '%-44s FAILED: %s\n' "$name" "$problem"
    sed 's/^/    /' "$case_dir/out"
  else
    printf '%-44s ok (%s)\n' "$name" "$expected"
  fi
}

make_case() {
  local name=$1
  mkdir -p "$work/$name/sources.list.d"
  printf 'Dir::Etc::SourceList "%s";\nDir::Etc::SourceParts "%s";\n' "$work/$name/sources.list" \
    "$work/$name/sources.list.d" >"$work/$name/apt.conf"
}

make_case "one-line sources.list only"
one_line_list >"$work/one-line sources.list only/sources.list"
make_case "one-line list in sources.list.d"
one_line_list >"$work/one-line list in sources.list.d/sources.list.d/mirror.list"
make_case "deb822 sources of another name"
stanza >"$work/deb822 sources of another name/sources.list.d/mirror.sources"

upgrade="apt-get install --only-upgrade libsndfile1-dev libsoxr-dev"
for name in "one-line sources.list only" "one-line list in sources.list.d" "deb822 sources of another name"; do
  check "$name" "the archive found, the upgrade told" "libsndfile 1.0.28-1" "$upgrade" "offered: 1."
done
make_case "no archive at all"
check "no archive at all" "told" "apt names no archive"

[ "$failures" -eq 0 ]
