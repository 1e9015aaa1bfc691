#!/usr/bin/env bash
# Runs the Wine audio-stack tests of one mode:
#   wine_audio.sh no_server|null_sink EMULATOR... TEST_EXE [ARGS...]
# Either way PulseAudio clients (Wine's winepulse among them) look only in a
# private runtime directory, so the machine's own sound server is never used.
# null_sink starts a daemon there with one null sink "speakers" (48000 Hz,
# stereo) and stops it afterwards.
set -euo pipefail
mode=$1
shift

dir=$(mktemp -d)
chmod 700 "$dir"
daemon=""
cleanup() {
  if [[ -n "$daemon" ]]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/runtime" "$dir/home"
chmod 700 "$dir/runtime"
export XDG_RUNTIME_DIR="$dir/runtime"
export PULSE_SERVER="unix:$dir/runtime/pulse/native"
unset PULSE_COOKIE PULSE_SINK PULSE_SOURCE
# The daemon and pactl get a private HOME for their cookie and state; Wine keeps
# the real one, where its prefix may live.
pulse_home="$dir/home"

case "$mode" in
  no_server) filter='NoSoundServer.*' ;;
  null_sink)
    filter='NullSink.*'
    HOME=$pulse_home pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
      --load="module-null-sink sink_name=speakers rate=48000 channels=2" \
      --load="module-native-protocol-unix" --log-target=stderr >"$dir/pulse.log" 2>&1 &
    daemon=$!
    for _ in $(seq 100); do
      HOME=$pulse_home pactl info >/dev/null 2>&1 && break
      sleep 0.1
    done
    if ! HOME=$pulse_home pactl info >/dev/null 2>&1; then
      echo "wine_audio.sh: the PulseAudio daemon did not answer" >&2
      cat "$dir/pulse.log" >&2
      exit 1
    fi
    ;;
  *) echo "wine_audio.sh: unknown mode $mode" >&2; exit 2 ;;
esac

"$@" --gtest_filter="$filter"
