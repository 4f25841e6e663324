#!/usr/bin/env bash
# scripts/audio-stack.sh - a private, real-time PulseAudio for capture tests and measurements.
#
# The daemon loads only our modules: a null sink at s16le/44100/mono whose monitor is
# the default source (it plays digital silence in real time while nothing is fed), and
# a pipe source "stallmic" that delivers nothing unless its FIFO is written. Volumes
# stay at 100 % and every stream runs in the capture format, so what is fed comes out
# of the monitor bit for bit. Several stacks can run at once, one per directory.
#
# As a command (DIR is the stack's own directory; keep it short, the socket path is
# limited to 108 bytes):
#   audio-stack.sh serve DIR        runs the daemon in the foreground; it dies with the
#                                   process that started this command
#   audio-stack.sh wait DIR [SEC]   waits until the daemon in DIR answers (default 10 s)
#   audio-stack.sh feed DIR [FILE]  plays raw s16le/mono/44100 from FILE or stdin into
#                                   the test sink, paced in real time by the sink
#   audio-stack.sh env DIR          prints the environment a client of the stack needs
#
# Sourced, for scripts that run one stack in their own shell:
#   audio_stack_start   makes a directory, starts the daemon and exports the client
#                       environment (up to three attempts)
#   audio_feed CMD...   plays CMD's raw s16le/mono/44100 output into the test sink
#   audio_stack_stop    stops the feeder and the daemon and removes the directory
#
# Clients find the daemon through PULSE_SERVER, which must be set before they first
# load their ALSA configuration: ALSA's "default" becomes the pulse device only when
# a server answers at that moment. XDG_CONFIG_HOME points ALSA at the stack's own
# asoundrc, which adds three named capture devices: "testmic" (the sink's monitor),
# "stallmic", and "only48k", which records at 48000 Hz only (a plug with no rate
# converter to reach its slave), for a device that refuses the capture format.

audio_stack_client_env() {
    local dir=$1
    echo "PULSE_SERVER=unix:$dir/run/native"
    echo "XDG_CONFIG_HOME=$dir/config"
}

audio_stack_serve() {
    local dir=$1
    mkdir -p "$dir/run" "$dir/config/alsa" || return 1
    chmod 700 "$dir" "$dir/run"
    cat >"$dir/stack.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native
load-module module-null-sink sink_name=testsink format=s16le rate=44100 channels=1 norewinds=1
load-module module-pipe-source source_name=stallmic file=$dir/stall.fifo format=s16le rate=44100 channels=1
set-default-sink testsink
set-default-source testsink.monitor
PA
    cat >"$dir/config/alsa/asoundrc" <<ASOUND
pcm.testmic { type pulse device "testsink.monitor" }
pcm.stallmic { type pulse device "stallmic" }
pcm.only48k { type plug slave { pcm "null" rate 48000 } rate_converter "none-installed" }
ASOUND
    # -n -F: none of the stock modules (device detection, restored volumes).
    # --pdeathsig: a test that dies never leaves its daemon behind.
    HOME=$dir XDG_CONFIG_HOME=$dir/config XDG_RUNTIME_DIR=$dir/run exec setpriv --pdeathsig TERM -- \
        pulseaudio -n -F "$dir/stack.pa" --daemonize=no --exit-idle-time=-1 \
        --disallow-exit --use-pid-file=no --realtime=no --high-priority=no \
        --log-target=file:"$dir/pulse.log" </dev/null >"$dir/pulse.out" 2>&1
}

audio_stack_wait() {
    local dir=$1 seconds=${2:-10} i
    for ((i = 0; i < seconds * 20; i++)); do
        PULSE_SERVER=unix:$dir/run/native XDG_CONFIG_HOME=$dir/config pactl info >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "audio stack in $dir did not answer within $seconds s:" >&2
    cat "$dir/pulse.out" "$dir/pulse.log" >&2 2>/dev/null
    return 1
}

audio_stack_feed() {
    local dir=$1
    shift
    # --volume=65536 is 100 %: any other volume scales the samples.
    PULSE_SERVER=unix:$dir/run/native XDG_CONFIG_HOME=$dir/config exec pacat --playback --raw --format=s16le --rate=44100 \
        --channels=1 --volume=65536 -d testsink "$@"
}

audio_stack_start() {
    local attempt
    for attempt in 1 2 3; do
        AUDIO_DIR=$(mktemp -d /tmp/vgas.XXXXXX) || return 1
        audio_stack_serve "$AUDIO_DIR" &
        AUDIO_PID=$!
        if audio_stack_wait "$AUDIO_DIR" 10; then
            local line
            while read -r line; do export "${line?}"; done < <(audio_stack_client_env "$AUDIO_DIR")
            return 0
        fi
        kill "$AUDIO_PID" 2>/dev/null
        wait "$AUDIO_PID" 2>/dev/null
        rm -rf "$AUDIO_DIR"
    done
    unset AUDIO_DIR AUDIO_PID
    return 1
}

audio_feed() {
    "$@" | audio_stack_feed "$AUDIO_DIR" &
    AUDIO_FEED_PID=$!
}

# Safe under set -e: a feeder or daemon that has already ended is no failure.
audio_stack_stop() {
    local pid
    for pid in ${AUDIO_FEED_PID:-} ${AUDIO_PID:-}; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "${AUDIO_DIR:-}" ]; then rm -rf "$AUDIO_DIR"; fi
    unset AUDIO_FEED_PID AUDIO_PID AUDIO_DIR PULSE_SERVER XDG_CONFIG_HOME
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    command=${1:-}
    [ $# -ge 2 ] || { sed -n '2,/^$/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
    shift
    case $command in
    serve) audio_stack_serve "$@" ;;
    wait) audio_stack_wait "$@" ;;
    feed) audio_stack_feed "$@" ;;
    env) audio_stack_client_env "$@" ;;
    *) echo "audio-stack.sh: unknown command '$command'" >&2; exit 2 ;;
    esac
fi
