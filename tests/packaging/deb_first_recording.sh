#!/usr/bin/env bash
# deb_first_recording.sh TONE.raw
#
# An ordinary user's first recording with the installed tray program, run by
# scripts/test-deb.sh as that user inside the chroot, with audio-stack.sh and
# screenshot-support.sh beside it. The user has no ~/Music yet; vosgrave --open
# starts on a virtual display of its own with a tray host, listening at once to
# a private PulseAudio's default input, which is then fed TONE (raw
# s16le/mono/44100, loud enough for the default Limit). The recording must be
# ~/Music/Vosgrave/YYYYMMDD/HHMMSS.wav, of today, and the only one; after the
# program has been asked to end (SIGTERM) it must be a closed WAV file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tone=${1:?usage: deb_first_recording.sh TONE.raw}

# shellcheck source=../../scripts/audio-stack.sh
source "$here/audio-stack.sh"
# shellcheck source=../../scripts/screenshot-support.sh
source "$here/screenshot-support.sh"
begin_scene "first recording"
trap 'exit 1' INT TERM HUP

[ ! -e "$HOME/Music" ] || fail "$HOME/Music exists before the first run"
day=$(date +%Y%m%d)
start_virtual_display 800x600x24 "$work/xvfb.log"
audio_stack_start || fail "the private audio stack did not start"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_tray_host "$work/trayer.log"

# The stack's own configuration folder is no part of the user's: the music
# folder comes from the user's XDG setup, here the default.
env -u XDG_CONFIG_HOME vosgrave --open >"$work/vosgrave.log" 2>&1 &
recorder=$!
pids+=("$recorder")
until_true 10 has_tray_icon || fail "the tray icon was never embedded"
audio_feed cat "$tone"

first_recording() { compgen -G "$HOME/Music/Vosgrave/*/*.wav"; }
until_true 15 first_recording || fail "no recording under $HOME/Music/Vosgrave: $(find "$HOME" 2>&1)"
sleep 1
kill -TERM "$recorder"
status=0
wait "$recorder" || status=$?
unset 'pids[-1]'
[ "$status" -eq 0 ] || fail "the recorder asked to end by SIGTERM ended with status $status"

mapfile -t recordings < <(first_recording)
[ "${#recordings[@]}" -eq 1 ] || fail "not one recording: ${recordings[*]}"
recording=${recordings[0]}
relative=${recording#"$HOME"/Music/Vosgrave/}
[[ $relative =~ ^[0-9]{8}/[0-9]{6}\.wav$ ]] || fail "the recording is $recording, not YYYYMMDD/HHMMSS.wav"
[[ $relative == "$day"/* || $relative == "$(date +%Y%m%d)"/* ]] || fail "the recording $recording is not of today"
header=$(head -c 12 "$recording" | tr -c '[:upper:]' '.')
size=$(stat -c %s "$recording")
declared=$(($(od -An -tu4 -j4 -N4 "$recording") + 8))
if [ "$header" != "RIFF....WAVE" ] || [ "$declared" -ne "$size" ] || [ "$size" -le 46 ]; then
    fail "$recording is no closed WAV file: header $header, $size bytes, RIFF size says $declared"
fi
echo "first recording: $recording, $size bytes"
