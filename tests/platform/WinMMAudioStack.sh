#!/usr/bin/env bash
# tests/platform/WinMMAudioStack.sh - runs one Windows test program under wine
# against a private audio stack of its own (scripts/audio-stack.sh).
#
#   WinMMAudioStack.sh COMMAND...   (the emulator and the program with its arguments)
#
# The stack's client environment (PULSE_SERVER, XDG_CONFIG_HOME) is exported
# before the program starts: wine's audio driver reads it when the process
# first touches audio, and finds no server otherwise. The program learns the
# stack through
#   VOSGRAVE_AUDIO_STACK_DIR     the stack's directory (as a Unix path)
#   VOSGRAVE_AUDIO_STACK_SCRIPT  scripts/audio-stack.sh, to feed the stack
#   VOSGRAVE_AUDIO_STACK_PID     the daemon, to end it as if it crashed
# and finds its own Unix process id in $VOSGRAVE_AUDIO_STACK_DIR/program.pid. It
# runs Unix commands itself: wine starts a Unix program such as /bin/sh that a
# Windows program names in CreateProcessW (detached, without a process handle).
# The exit status is the program's own.
set -u
script_dir=$(cd "$(dirname "$0")" && pwd)
stack_script=$script_dir/../../scripts/audio-stack.sh
# shellcheck source=../../scripts/audio-stack.sh
source "$stack_script"

audio_stack_start || exit 1
export VOSGRAVE_AUDIO_STACK_DIR=$AUDIO_DIR VOSGRAVE_AUDIO_STACK_SCRIPT=$stack_script VOSGRAVE_AUDIO_STACK_PID=$AUDIO_PID
# The program's output goes through a file: a wineserver that the program starts
# inherits its descriptors and outlives it, and on ctest's pipe it would hold
# this run open until the last wine program of every parallel run has ended.
output=$AUDIO_DIR/program.out
"$@" >"$output" 2>&1 &
program=$!
finish() {
    cat "$output"
    audio_stack_stop
}
# A run that is timed out ends the program and the stack with it.
trap 'kill "$program" 2>/dev/null; finish; exit 1' TERM INT
echo "$program" >"$AUDIO_DIR/program.pid"
wait "$program"
status=$?
# A program that ends well without saying that a test passed ran none: that is
# no pass.
if [ "$status" -eq 0 ] && ! grep -q '^\[  PASSED  \] [1-9]' "$output"; then
    echo "WinMMAudioStack.sh: the program ended without running a test" >>"$output"
    status=1
fi
finish
exit "$status"
