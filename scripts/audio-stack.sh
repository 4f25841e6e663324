#!/usr/bin/env bash
# scripts/audio-stack.sh - a private, real-time sound server for capture tests and
# measurements: PulseAudio, or PipeWire with its pulse server.
#
# Both servers offer the same things, at the capture format s16le/44100/mono:
#   testsink          a null sink whose monitor "testsink.monitor" is the default
#                     source (it plays digital silence in real time while nothing
#                     is fed)
#   scanner           a second null sink whose monitor "scanner.monitor" is not the
#                     default source, described as "Scanner Küche – Kanal 2"
#   stallmic          a pipe source that delivers nothing unless its FIFO is written
# Volumes stay at 100 % and every stream runs in the capture format (the PipeWire
# graph is held at 44100 Hz), so what is fed comes out of a monitor bit for bit.
# Several stacks can run at once, one per directory; nothing reaches the user's own
# session: no autospawn, no service manager, no shared runtime directory or bus.
#
# As a command (DIR is the stack's own directory; keep it short, the socket path is
# limited to 108 bytes; SERVER is pulseaudio or pipewire, default $AUDIO_SERVER or
# pulseaudio):
#   audio-stack.sh serve DIR [SERVER]     runs the server in the foreground; it dies
#                                         with the process that started this command
#   audio-stack.sh wait DIR [SEC]         waits until the server in DIR offers all of
#                                         the above (default 10 s)
#   audio-stack.sh feed DIR [FILE [SINK]] plays raw s16le/mono/44100 from FILE (or
#                                         stdin, also for "-") into SINK (default
#                                         testsink), paced in real time by the sink
#   audio-stack.sh env DIR                prints the environment a client needs
# DIR/server.pid holds the process a client talks to (pulseaudio, pipewire-pulse),
# to end or stop it as a test needs.
#
# Sourced, for scripts that run one stack in their own shell:
#   audio_stack_start   makes a directory, starts the server named by AUDIO_SERVER
#                       and exports the client environment (up to three attempts)
#   audio_feed CMD...   plays CMD's raw s16le/mono/44100 output into the test sink
#   audio_stack_stop    stops the feeder and the server and removes the directory
#
# Clients find the server through PULSE_SERVER, which must be set before they first
# load their ALSA configuration: ALSA's "default" becomes the pulse device only when
# a server answers at that moment. XDG_CONFIG_HOME points ALSA at the stack's own
# asoundrc, which adds three named capture devices: "testmic" (the sink's monitor),
# "stallmic", and "only48k", which records at 48000 Hz only (a plug with no rate
# converter to reach its slave), for a device that refuses the capture format.

AUDIO_STACK_SCANNER_DESCRIPTION='Scanner Küche – Kanal 2'

audio_stack_client_env() {
    local dir=$1
    echo "PULSE_SERVER=unix:$dir/run/native"
    echo "XDG_CONFIG_HOME=$dir/config"
}

# The directories and the ALSA names both servers share. The server's own
# environment is the stack's alone: a variable inherited from the user's session
# would lead it to that session's runtime directory, bus or server.
audio_stack_prepare() {
    local dir=$1
    mkdir -p "$dir/run" "$dir/config/alsa" "$dir/state" || return 1
    chmod 700 "$dir" "$dir/run"
    cat >"$dir/config/alsa/asoundrc" <<ASOUND
pcm.testmic { type pulse device "testsink.monitor" }
pcm.stallmic { type pulse device "stallmic" }
pcm.only48k { type plug slave { pcm "null" rate 48000 } rate_converter "none-installed" }
ASOUND
    unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_CONFIG_PATH PULSE_COOKIE \
        PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME \
        PIPEWIRE_CONFIG_PREFIX WIREPLUMBER_CONFIG_DIR XDG_DATA_HOME
    export HOME=$dir XDG_CONFIG_HOME=$dir/config XDG_RUNTIME_DIR=$dir/run XDG_STATE_HOME=$dir/state \
        DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
}

# The two sinks, as module arguments for either server.
audio_stack_sinks() {
    echo "module-null-sink sink_name=testsink format=s16le rate=44100 channels=1 norewinds=1"
    echo "module-null-sink sink_name=scanner format=s16le rate=44100 channels=1 norewinds=1" \
        "sink_properties=\"device.description='$AUDIO_STACK_SCANNER_DESCRIPTION'\""
}

audio_stack_serve() {
    local dir=$1 server=${2:-${AUDIO_SERVER:-pulseaudio}}
    case $server in
    pulseaudio) audio_stack_serve_pulseaudio "$dir" ;;
    pipewire) audio_stack_serve_pipewire "$dir" ;;
    *) echo "audio-stack.sh: unknown server '$server' (pulseaudio or pipewire)" >&2; return 2 ;;
    esac
}

audio_stack_serve_pulseaudio() {
    local dir=$1 module
    audio_stack_prepare "$dir" || return 1
    {
        echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native"
        while read -r module; do echo "load-module $module"; done < <(audio_stack_sinks)
        echo "load-module module-pipe-source source_name=stallmic file=$dir/stall.fifo format=s16le rate=44100 channels=1"
        echo "set-default-sink testsink"
        echo "set-default-source testsink.monitor"
    } >"$dir/stack.pa"
    # A server that was killed leaves its FIFO behind; started again, it makes its own.
    rm -f "$dir/stall.fifo"
    # exec keeps this process id for the daemon.
    echo $BASHPID >"$dir/server.pid"
    # -n -F: none of the stock modules (device detection, restored volumes).
    # --pdeathsig: a test that dies never leaves its daemon behind.
    exec setpriv --pdeathsig TERM -- \
        pulseaudio -n -F "$dir/stack.pa" --daemonize=no --exit-idle-time=-1 \
        --disallow-exit --use-pid-file=no --realtime=no --high-priority=no \
        --log-target=file:"$dir/pulse.log" </dev/null >"$dir/pulse.out" 2>&1
}

# The session bus WirePlumber needs, pipewire, wireplumber and pipewire-pulse, each
# this shell's child that dies with it. The graph runs at the capture rate, so
# nothing is resampled. PipeWire's pipe source plays silence while its FIFO is
# empty, so here "stallmic" is the passive source side of a loopback: a stream on
# it opens, but as a passive node never sets the graph going, it gets nothing
# (and the loopback's sink, "stallmic.feed", is fed by nobody).
audio_stack_serve_pipewire() {
    local dir=$1 module pids=() i
    # This shell, too, dies with the process that started it (exec keeps its id).
    if [ -z "${AUDIO_STACK_SUPERVISING:-}" ]; then
        AUDIO_STACK_SUPERVISING=1 exec setpriv --pdeathsig TERM -- bash "${BASH_SOURCE[0]}" serve "$dir" pipewire
    fi
    audio_stack_prepare "$dir" || return 1
    mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/config/pipewire/pipewire-pulse.conf.d" \
        "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d" || return 1
    cat >"$dir/config/pipewire/pipewire.conf.d/stack.conf" <<CONF
context.properties = { default.clock.rate = 44100 default.clock.allowed-rates = [ 44100 ] }
CONF
    {
        echo "pulse.properties = { server.address = [ \"unix:$dir/run/native\" ] }"
        echo "pulse.cmd = ["
        while read -r module; do
            module=${module//\\/\\\\}
            echo "    { cmd = \"load-module\" args = \"${module//\"/\\\"}\" }"
        done < <(audio_stack_sinks)
        echo "]"
    } >"$dir/config/pipewire/pipewire-pulse.conf.d/stack.conf"
    # Only our own nodes: the private graph opens no sound card, camera or
    # Bluetooth device (those belong to the user's session).
    cat >"$dir/config/wireplumber/main.lua.d/60-no-devices.lua" <<LUA
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
    echo "bluez_monitor.enabled = false" >"$dir/config/wireplumber/bluetooth.lua.d/60-no-devices.lua"

    # On TERM the whole stack ends before this shell does, so a caller that
    # waits for it may remove the directory; CONT wakes a server a test stopped,
    # which would not act on TERM.
    trap 'kill -TERM "${pids[@]}" 2>/dev/null; kill -CONT "${pids[@]}" 2>/dev/null; wait; exit 143' TERM
    setpriv --pdeathsig TERM -- dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" \
        </dev/null >"$dir/dbus.log" 2>&1 &
    pids+=($!)
    setpriv --pdeathsig TERM -- pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
    pids+=($!)
    for ((i = 0; i < 200; i++)); do
        [[ -S $dir/bus && -S $dir/run/pipewire-0 ]] && break
        sleep 0.05
    done
    setpriv --pdeathsig TERM -- wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
    pids+=($!)
    audio_stack_start_pipewire_pulse "$dir"
    # USR1 starts the pulse server again after a test killed it, as a session's
    # service manager would.
    trap 'audio_stack_start_pipewire_pulse "$dir"' USR1
    setpriv --pdeathsig TERM -- pw-loopback --capture-props='media.class=Audio/Sink node.name=stallmic.feed node.description=stallmic.feed' \
        --playback-props='media.class=Audio/Source node.name=stallmic node.description=stallmic node.passive=true audio.channels=1 audio.position=[MONO]' \
        </dev/null >"$dir/stallmic.log" 2>&1 &
    pids+=($!)
    audio_stack_pipewire_defaults "$dir"
    # A trapped USR1 ends a wait early; TERM's trap ends the shell.
    while :; do wait; done
}

audio_stack_start_pipewire_pulse() {
    local dir=$1
    setpriv --pdeathsig TERM -- pipewire-pulse </dev/null >>"$dir/pipewire-pulse.log" 2>&1 &
    pids+=($!)
    echo $! >"$dir/server.pid"
    # Started again: the defaults are asked for again, meanwhile.
    if [ -n "${AUDIO_STACK_DEFAULTS_SET:-}" ]; then
        audio_stack_pipewire_defaults "$dir" &
    fi
}

# The default sink and source are the session manager's to keep: they take
# once it runs and the sink exists.
audio_stack_pipewire_defaults() {
    local dir=$1 i
    for ((i = 0; i < 600; i++)); do
        audio_stack_has_defaults "$(PULSE_SERVER=unix:$dir/run/native timeout 5 pactl info 2>/dev/null)" && break
        PULSE_SERVER=unix:$dir/run/native timeout 5 pactl set-default-sink testsink >/dev/null 2>&1
        PULSE_SERVER=unix:$dir/run/native timeout 5 pactl set-default-source testsink.monitor >/dev/null 2>&1
        sleep 0.1
    done
    AUDIO_STACK_DEFAULTS_SET=1
}

# Whether pactl info's text names testsink and its monitor as the defaults.
audio_stack_has_defaults() {
    grep -qx 'Default Sink: testsink' <<<"$1" && grep -qx 'Default Source: testsink.monitor' <<<"$1"
}

# Ready means that every named thing is there and testsink and its monitor are
# the defaults, not merely that the socket answers: PipeWire's session manager
# sets the defaults a while after its pulse server first answers, one at a time. The time limit is in seconds of
# the clock, however slow each query is on a loaded machine, and a query that
# hangs (a stopped server) is given up after a few seconds.
audio_stack_wait() {
    local dir=$1 seconds=${2:-10} info sources
    local deadline=$((SECONDS + seconds))
    while ((SECONDS < deadline)); do
        info=$(PULSE_SERVER=unix:$dir/run/native timeout 5 pactl info 2>/dev/null) &&
            sources=$(PULSE_SERVER=unix:$dir/run/native timeout 5 pactl list short sources 2>/dev/null) &&
            audio_stack_has_defaults "$info" &&
            grep -q $'^[0-9]*\tscanner\.monitor\t' <<<"$sources" &&
            grep -q $'^[0-9]*\tstallmic\t' <<<"$sources" && return 0
        sleep 0.05
    done
    echo "audio stack in $dir was not ready within $seconds s:" >&2
    tail -n 20 "$dir"/*.out "$dir"/*.log >&2 2>/dev/null
    return 1
}

audio_stack_feed() {
    local dir=$1 file=${2:--} sink=${3:-testsink}
    local from=("$file")
    [ "$file" != - ] || from=()
    # --volume=65536 is 100 %: any other volume scales the samples. Ten seconds
    # kept ahead in the server, so that a server that stood still for less finds
    # the feed's audio there when it catches up, rather than playing silence.
    PULSE_SERVER=unix:$dir/run/native XDG_CONFIG_HOME=$dir/config exec pacat --playback --raw --format=s16le \
        --rate=44100 --channels=1 --volume=65536 --latency-msec=10000 -d "$sink" "${from[@]}"
}

audio_stack_start() {
    local _
    for _ in 1 2 3; do
        AUDIO_DIR=$(mktemp -d /tmp/vgas.XXXXXX) || return 1
        audio_stack_serve "$AUDIO_DIR" &
        AUDIO_PID=$!
        if audio_stack_wait "$AUDIO_DIR" 20; then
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
