#!/usr/bin/env bash
# tray_reconnect.sh VOSGRAVE SCENE
#
# The tray program with --reconnect beside a sound server that goes away, as
# a recorder left running for months meets it: on a virtual display with an
# XEmbed tray host and a private audio stack (AUDIO_SERVER, pulseaudio or
# pipewire), started with --open --reconnect --out DIR. The server is killed
# as if it crashed and started again in its folder, as a session's service
# manager does. SCENE is one of:
#   lost-input   a loud tone fed: the icon turns green, then red; the server
#                is killed in the middle of the recording: one box opens and
#                the icon turns blue; the server comes back and, the box still
#                open, the icon turns green; a second burst is recorded (red,
#                then green again). Two recordings, each complete, and never
#                a second box, before or after the first is dismissed
#   late-server  the server is not there when the program starts, as at a
#                login whose sound server comes up late: the box of the failed
#                Open, the icon blue; once the server is there the icon turns
#                green under the box, and a tone fed is recorded
# SIGTERM then ends the program with status 0. Needs what
# scripts/screenshots.sh needs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../../scripts
usage="usage: tray_reconnect.sh VOSGRAVE lost-input|late-server"
program=${1:?$usage}
scene_name=${2:?$usage}
[ -x "$program" ] || { echo "tray_reconnect: $program is not built" >&2; exit 1; }
case $scene_name in lost-input | late-server) ;; *) echo "$usage" >&2; exit 2 ;; esac
server=${AUDIO_SERVER:-pulseaudio}

# shellcheck source=../../../scripts/audio-stack.sh
source "$scripts/audio-stack.sh"

# shellcheck source=../../../scripts/screenshot-support.sh
source "$scripts/screenshot-support.sh"
begin_scene "tray_reconnect $server $scene_name"

start_virtual_display 800x600x24 "$work/xvfb.log"
audio_stack_start || fail "the private $server stack did not start"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_tray_host "$work/trayer.log"

# The process the recorder talks to ends at once, as if it crashed: the
# daemon itself, or PipeWire's pulse server, whose graph stays.
kill_sound_server() {
    if [ "$server" = pipewire ]; then
        local pulse
        pulse=$(cat "$AUDIO_DIR/server.pid")
        kill -KILL "$pulse"
        until_true 10 eval "! kill -0 $pulse" || fail "pipewire-pulse outlived SIGKILL"
    else
        kill -KILL "$AUDIO_PID"
        wait "$AUDIO_PID" 2>/dev/null || true
    fi
}
# Started again in the same folder, under the same socket; the feeder went
# with the server that was killed.
restart_sound_server() {
    if [ "$server" = pipewire ]; then
        kill -USR1 "$AUDIO_PID"
    else
        audio_stack_serve "$AUDIO_DIR" &
        AUDIO_PID=$!
    fi
    audio_stack_wait "$AUDIO_DIR" 20 || fail "the $server server did not start again"
}
# feed_tone SECONDS: a tone at -1 dBFS, stored at 0.8 of that, far above the
# default Limit's -6 dBFS.
feed_tone() {
    audio_feed python3 -c '
import math, struct, sys
tone = struct.pack("<44100h", *(round(29200 * math.sin(2 * math.pi * 441 * i / 44100)) for i in range(44100)))
sys.stdout.buffer.write(tone * int(sys.argv[1]))' "$1"
}

# The tray icon shows the state's colour, brightest at its edge: #0000F9
# closed, #00F900 listening, #F90000 recording.
icon_shows() {
    import -window "$(tray_icon_window)" -depth 8 txt:- 2>/dev/null \
        | awk -v want="$1" 'NR > 1 && $3 == want { found = 1 } END { exit !found }'
}
wait_icon() {
    until_true 20 icon_shows "$1" || fail "the tray icon never showed $1 ($2)"
}
# The program's message boxes: its visible top-level windows titled with its
# name, but its tray icon.
boxes() {
    xdotool search --onlyvisible --name '^vosgrave$' 2>/dev/null | grep -vx "$(printf '%d' "$(tray_icon_window)")" || true
}
box_count() { boxes | grep -c . || true; }
shows_box() { [ "$(box_count)" -gt 0 ]; }
one_box() {
    local count
    count=$(box_count)
    [ "$count" -eq 1 ] || fail "$count message boxes are open ($1), not one"
}
dismiss_box() {
    xdotool mousemove --window "$(boxes)" 10 10 click 1
    xdotool key Escape
    until_true 10 eval '! shows_box' || fail "Escape did not close the message box"
}
start_recorder() {
    "$program" --open --reconnect --out "$work/recordings" >"$work/vosgrave.log" 2>&1 &
    recorder=$!
    pids+=("$recorder")
    until_true 10 has_tray_icon || fail "the tray icon was never embedded"
}
end_recorder() {
    kill -TERM "$recorder"
    local status=0
    wait "$recorder" || status=$?
    unset 'pids[-1]'
    [ "$status" -eq 0 ] || fail "SIGTERM ended the program with status $status"
}
# check_recordings COUNT: that many recordings, each a closed file whose two
# sizes describe it, holding the tone.
check_recordings() {
    local recordings=("$work"/recordings/*/*.wav)
    [ -f "${recordings[0]}" ] || fail "no recording was left"
    [ "${#recordings[@]}" -eq "$1" ] || fail "not $1 recordings: ${recordings[*]}"
    python3 - "${recordings[@]}" <<'PY' || fail "a recording is not complete"
import struct, sys, wave
problems = []
for path in sys.argv[1:]:
    data = open(path, "rb").read()
    riff_size, data_size = struct.unpack_from("<I", data, 4)[0], struct.unpack_from("<I", data, 42)[0]
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE" or data[38:42] != b"data":
        problems.append("%s: no 46-byte recording header: %r" % (path, data[:46]))
        continue
    if riff_size != len(data) - 8 or data_size != len(data) - 46:
        problems.append("%s: sizes %d and %d do not describe the %d bytes of the file"
                        % (path, riff_size, data_size, len(data)))
    with wave.open(path, "rb") as recording:
        rate, frames = recording.getframerate(), recording.readframes(recording.getnframes())
    samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
    if rate != 22050 or not samples or max(map(abs, samples)) < 23000:
        problems.append("%s: %d Hz, %d samples, none of the tone" % (path, rate, len(samples)))
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}

mkdir "$work/recordings"
case $scene_name in
lost-input)
    start_recorder
    wait_icon "#00F900" "listening at once"
    feed_tone 20
    wait_icon "#F90000" "recording"
    sleep 2
    kill_sound_server
    until_true 10 shows_box || fail "no message came for the lost input"
    one_box "the input lost"
    wait_icon "#0000F9" "the input lost"
    restart_sound_server
    wait_icon "#00F900" "listening again, the box still open"
    one_box "the input back"
    feed_tone 2
    wait_icon "#F90000" "recording the second burst"
    wait_icon "#00F900" "the second recording ended"
    one_box "after the second recording"
    dismiss_box
    # Longer than a try takes to come round: nothing was held back for later.
    sleep 3
    ! shows_box || fail "a second message box opened"
    end_recorder
    check_recordings 2
    ;;
late-server)
    kill_sound_server
    start_recorder
    until_true 10 shows_box || fail "no message came for the failed Open"
    icon_shows "#0000F9" || fail "the icon is not blue after the failed Open"
    restart_sound_server
    wait_icon "#00F900" "listening once the server is there, the box still open"
    one_box "the input there"
    feed_tone 2
    wait_icon "#F90000" "recording"
    wait_icon "#00F900" "the recording ended"
    dismiss_box
    end_recorder
    check_recordings 1
    ;;
esac
