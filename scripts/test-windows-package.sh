#!/usr/bin/env bash
# test-windows-package.sh [BUILD_DIR]
#
# Checks the Windows packages in BUILD_DIR/package (scripts/package-windows.sh
# makes them) as a user meets them, under wine:
#   the portable zip  exactly the two programs and the two texts; the programs
#                     stripped and carrying the project's version; the texts
#                     with Windows line ends
#   the installer     a silent install into Program Files with its Start-menu
#                     entry and its entry among the installed programs; start
#                     at login only when asked for; an install over a running
#                     tray program closes it; the installed programs record,
#                     the tray program beside itself where it may write (wine
#                     lets every program write to Program Files) and the tool
#                     into the Music folder as the tray program does where it
#                     may not; a silent uninstall closes the recording tray
#                     program with its recording complete, removes every file
#                     and key of its own, and keeps the recordings and the
#                     folder that holds them
# The prefix is one of its own, made anew, with a home of its own (wine links
# the prefix's Music folder to the home's); the display is DISPLAY, or a
# virtual one of its own when none is set. The recorders listen to a private
# sound server (scripts/audio-stack.sh). Prints each failure and a line
# "N passed, M failed"; exits 1 when anything failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-build-windows}")
# shellcheck source=audio-stack.sh
source "$root/scripts/audio-stack.sh"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
zip_file=$build/package/Vosgrave-$version-portable.zip
setup=$build/package/Vosgrave-$version-setup.exe
if [ -z "$version" ] || ! [ -f "$zip_file" ] || ! [ -f "$setup" ]; then
  echo "test-windows-package.sh: no packages in $build/package (scripts/package-windows.sh makes them)" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb_pid=
tray_pid=
finish() {
  audio_stack_stop
  [ -z "$tray_pid" ] || kill "$tray_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap finish EXIT

export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all
# No runtime installers waiting on the display, no menu entries written into
# the home, and no debugger deciding a crashed program's exit code.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
unset PULSE_SERVER XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME" "$work/portable"

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
  done
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
fi

passed=0
failed=0
# expect NAME COMMAND...: one expectation, counted; a failure is named.
expect() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name" >&2
  fi
}

not() { ! "$@"; }

# Waits up to SECONDS for COMMAND... to succeed.
wait_until() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

program_files="C:\\Program Files\\Vosgrave"
drive_c=$WINEPREFIX/drive_c
install_dir=$drive_c/Program\ Files/Vosgrave
shortcut=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Vosgrave.lnk
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vosgrave'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
shipped_files=(LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt vosgrave-cli.exe vosgrave.exe)
recording_name='[0-9]{8}/[0-9]{6}(_[0-9]+)?\.wav'

# --- The portable zip --------------------------------------------------------

zip_holds_exactly_the_shipped_files() {
  local listed wanted
  listed=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' \
    "$zip_file")
  wanted=$(printf "Vosgrave-$version/%s\n" "${shipped_files[@]}" | sort)
  [ "$listed" = "$wanted" ] || { echo "the zip holds:"$'\n'"$listed" >&2; return 1; }
}
expect "the zip holds exactly ${shipped_files[*]} in Vosgrave-$version" zip_holds_exactly_the_shipped_files
python3 -m zipfile -e "$zip_file" "$work/portable"
portable=$work/portable/Vosgrave-$version

# Stripped of their symbols, while the build folder's copies keep theirs.
programs_are_stripped() {
  local program built
  for program in vosgrave.exe vosgrave-cli.exe; do
    x86_64-w64-mingw32-nm "$portable/$program" 2>&1 | grep -q 'no symbols' || return 1
  done
  for built in "$build/app/win32/vosgrave.exe" "$build/cli/vosgrave-cli.exe"; do
    x86_64-w64-mingw32-objdump -h "$built" | grep -q '\.debug_info' || return 1
  done
}
expect "the zip's programs are stripped, the build's are not" programs_are_stripped
programs_carry_the_version() {
  python3 "$root/tests/packaging/windows_identity.py" "$version" "$portable/vosgrave.exe" \
    "$portable/vosgrave-cli.exe" >/dev/null
}
expect "the zip's programs carry version $version" programs_carry_the_version

texts_have_windows_line_ends() {
  sed 's/$/\r/' "$root/LICENSE" | cmp -s - "$portable/LICENSE.txt" || return 1
  [ "$(grep -c $'\r$' "$portable/README.txt")" -eq "$(wc -l <"$portable/README.txt")" ] || return 1
  grep -q "Vosgrave $version" "$portable/README.txt"
}
expect "LICENSE.txt is the licence and README.txt names the version, both in CRLF lines" texts_have_windows_line_ends

# Every library linked into the programs, with its copyright, in CRLF lines.
notices_name_every_linked_library() {
  local notices=$portable/THIRD-PARTY-NOTICES.txt library
  [ "$(grep -c $'\r$' "$notices")" -eq "$(wc -l <"$notices")" ] || return 1
  for library in libogg libvorbis flac opus libsndfile libsoxr; do
    grep -q "^==== $library=[^ ]* ====" "$notices" || { echo "no notice of $library" >&2; return 1; }
  done
  [ "$(grep -c '^Copyright\|^ *Copyright' "$notices")" -ge 6 ] || return 1
  # The licence libsndfile and libsoxr come under, in full, not only its Debian path.
  grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$notices"
}
expect "THIRD-PARTY-NOTICES.txt holds the copyright of each library linked in, and the LGPL" \
  notices_name_every_linked_library

# --- The installer -------------------------------------------------------------

wine wineboot --init >/dev/null 2>&1
wineserver -w
music_folder=$(readlink -f "$drive_c/users/$(id -un)/Music")
# Everything of the prefix but the system's own files and the temporary ones:
# an empty folder of the uninstaller's copy stays in Temp.
snapshot() {
  find "$drive_c" -path "$drive_c/windows" -prune -o -path "$drive_c/users/*/Temp" -prune -o -print | sort
}
snapshot >"$work/before-install"

wine "$setup" /S
installed_files() {
  [ "$(cd "$install_dir" && find . -mindepth 1 | sed 's|^\./||' | sort)" \
    = "$(printf '%s\n' "${shipped_files[@]}" uninstall.exe | sort)" ]
}
expect "a silent install puts the four files and the uninstaller in Program Files" installed_files
installed_programs_are_the_zips() {
  cmp -s "$portable/vosgrave.exe" "$install_dir/vosgrave.exe" &&
    cmp -s "$portable/vosgrave-cli.exe" "$install_dir/vosgrave-cli.exe"
}
expect "the installed programs are the zip's" installed_programs_are_the_zips
expect "the Start-menu shortcut starts the installed tray program" \
  grep -qF "$program_files\\vosgrave.exe" <(strings "$shortcut")

uninstall_entry_is_complete() {
  local entry name value
  entry=$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r')
  while IFS='|' read -r name value; do
    grep -qxF "    $name    $value" <<<"$entry" || { echo "uninstall entry: no $name $value" >&2; return 1; }
  done <<EOF
DisplayName|REG_SZ    Vosgrave
DisplayVersion|REG_SZ    $version
Publisher|REG_SZ    The Vosgrave developers
DisplayIcon|REG_SZ    $program_files\\vosgrave.exe,0
InstallLocation|REG_SZ    $program_files
UninstallString|REG_SZ    "$program_files\\uninstall.exe"
QuietUninstallString|REG_SZ    "$program_files\\uninstall.exe" /S
NoModify|REG_DWORD    0x1
NoRepair|REG_DWORD    0x1
EOF
  # Kilobytes of the installed files: more than the two programs' megabytes.
  local kilobytes
  kilobytes=$(sed -n 's/^    EstimatedSize    REG_DWORD    //p' <<<"$entry")
  [ -n "$kilobytes" ] && ((kilobytes > 2 * 1024))
}
expect "the uninstall entry names the program, version, publisher and uninstaller" uninstall_entry_is_complete
starts_at_login() {
  wine reg query "$run_key" /v Vosgrave 2>/dev/null | tr -d '\r' |
    grep -qxF "    Vosgrave    REG_SZ    \"$program_files\\vosgrave.exe\" --open"
}
expect "a plain install does not start the recorder at login" not starts_at_login

tray_window_shown() { xdotool search --name '^Vosgrave$' >/dev/null 2>&1; }
tray_ended() { ! kill -0 "$tray_pid" 2>/dev/null; }
# The installed tray program, in the background; its status in $work/tray.status.
start_tray() {
  (
    wine "$program_files\\vosgrave.exe" "$@" >"$work/tray.log" 2>&1
    echo $? >"$work/tray.status"
  ) &
  tray_pid=$!
}
start_tray
wait_until 30 tray_window_shown
wine "$setup" /S /AUTOSTART
expect "an install over the running tray program closes it" wait_until 30 tray_ended
expect "/AUTOSTART starts the recorder at login, listening" starts_at_login

# A tone after two seconds of silence, long enough to be heard by both
# recorders and to be still sounding when the tray program is asked to end.
tone() {
  python3 -c '
import math, struct, sys
rate = 44100
samples = [0] * (2 * rate) + [int(30000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(60 * rate)]
sys.stdout.buffer.write(struct.pack("<%dh" % len(samples), *samples))'
}
recordings_in() { find "$1" -type f | grep -E "/$recording_name\$"; }
music_recording() { recordings_in "$music_folder/Vosgrave" >/dev/null; }
tray_recording() { recordings_in "$install_dir" >/dev/null; }
# A file the recorder closed: the RIFF size and the data size match its length.
complete_recording() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
riff_bytes, = struct.unpack_from("<I", data, 4)
position, complete = 12, False
while position + 8 <= len(data):
    name, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
    if name == b"data":
        complete = size > 0 and position + 8 + size + size % 2 == len(data)
    position += 8 + size + size % 2
sys.exit(0 if riff_bytes == len(data) - 8 and complete else 1)
EOF
}

if audio_stack_start; then
  audio_feed tone
  start_tray --open --limit 20 --pre 1 --post 1
  wine "$program_files\\vosgrave-cli.exe" listen --music-folder --limit 20 --pre 1 --post 1 --seconds 6 -q \
    >"$work/listen.log" 2>&1
  expect "the installed tool records into Vosgrave in the Music folder" music_recording
  expect "the installed tray program records beside itself where it may write" wait_until 30 tray_recording

  wine "$program_files\\uninstall.exe" /S
  expect "the uninstaller closes the recording tray program" wait_until 30 tray_ended
  expect "and the tray program ended as after Exit" grep -qx 0 "$work/tray.status"
  tray_recording_complete() {
    local recording
    while IFS= read -r recording; do
      complete_recording "$recording" || return 1
    done < <(recordings_in "$install_dir")
  }
  expect "the recording open at the uninstall is complete" tray_recording_complete
  audio_stack_stop
else
  failed=$((failed + 1))
  echo "FAIL: no private sound server for the recorders" >&2
  wine "$program_files\\uninstall.exe" /S
fi
# The uninstaller runs from a copy of itself in Temp, which it starts and
# leaves at once.
timeout 120 wineserver -w

only_recordings_left() {
  local removed added
  snapshot >"$work/after-uninstall"
  removed=$(comm -23 "$work/before-install" "$work/after-uninstall")
  added=$(comm -13 "$work/before-install" "$work/after-uninstall")
  [ -z "$removed" ] || { echo "removed: $removed" >&2; return 1; }
  # The install folder and what the tray program wrote into it, nothing else:
  # its day folders, with their recordings and what tells of them (events.csv,
  # the day's page), and the page of the days.
  grep -vxF "$install_dir" <<<"$added" | grep -vE "^$install_dir/([0-9]{8}(/[^/]+)?|index\.html)\$" &&
    { echo "left behind: $added" >&2; return 1; }
  tray_recording
}
expect "the uninstall leaves the recordings beside the program and the folder holding them, nothing else" \
  only_recordings_left
expect "the uninstall keeps the recordings in the Music folder" music_recording
expect "the uninstall removes the Start-menu shortcut" test ! -e "$shortcut"
uninstall_entry_present() { wine reg query "$uninstall_key" >/dev/null 2>&1; }
expect "the uninstall removes the uninstall entry" not uninstall_entry_present
expect "the uninstall removes start at login" not starts_at_login

echo "Windows packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
