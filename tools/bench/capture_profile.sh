#!/usr/bin/env bash
# Where the shell's CPU goes while it captures: runs the e2e test in which the
# fixture page polls read_meeting_capture back to back for 10 s (48 kHz stereo
# into a private null sink), and, once the capture has run for a few seconds,
# records the shell process with perf, then counts each thread's system calls
# with strace in a second run (strace slows what it watches, so the two never
# share a run). Prints the test's measure lines, perf's CPU by thread and
# library, and the system calls per thread.
#
#   tools/bench/capture_profile.sh [SHELL] [OUTPUT_DIR]
#
# SHELL: an e2e variant of the shell (default build/release/src/talvoro_desktop_e2e);
# OUTPUT_DIR: where perf.data, the traces and the logs go (default: a new
# temporary directory). Needs perf (Debian package linux-perf) and strace, which
# scripts/setup does not install, and must not run beside another e2e run (the
# fixture server's ports are fixed).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
shell=$(realpath "${1:-$root/build/release/src/talvoro_desktop_e2e}")
out=${2:-$(mktemp -d -t capture-profile.XXXXXX)}
mkdir -p "$out"
out=$(realpath "$out")
test_name=CapturedAudioTest.test_the_page_receives_the_played_signal
record_after=9  # seconds from the shell's start: the page loaded, the capture running
record_for=6

for tool in perf strace python3; do
  command -v "$tool" >/dev/null || { echo "capture_profile: $tool is missing" >&2; exit 2; }
done
[[ -x "$shell" ]] || { echo "capture_profile: no shell at $shell" >&2; exit 2; }

# Starts the test in the background (its measurements file lands in $out) and
# waits for the shell's process.
start_test() {
  (cd "$out" && TALVORO_E2E_EXE="$shell" python3 "$root/tests/e2e/test_capture.py" "$test_name" \
    >"$out/$1.log" 2>&1) &
  test_pid=$!
  shell_pid=""
  for _ in $(seq 200); do
    shell_pid=$(pgrep -f -n "^$shell" || true)
    [[ -n "$shell_pid" ]] && return 0
    sleep 0.1
  done
  echo "capture_profile: the shell did not start (see $out/$1.log)" >&2
  exit 1
}

finish_test() {
  wait "$test_pid" || { echo "capture_profile: the test failed (see $out/$1.log)" >&2; exit 1; }
  grep '\[e2e measure\] capture' "$out/$1.log" || true
}

echo "== perf record ($record_for s of the capture)"
start_test perf
sleep "$record_after"
perf record -F 1999 -g -p "$shell_pid" -o "$out/perf.data" -- sleep "$record_for" >/dev/null 2>&1
finish_test perf
perf report -i "$out/perf.data" --no-children --sort comm,dso --stdio -g none 2>/dev/null |
  grep -v '^#' | grep -v '^$' | head -25

echo "== system calls per thread ($record_for s of the capture, a second run)"
start_test strace
sleep "$record_after"
declare -A names=()
args=()
for task in /proc/"$shell_pid"/task/*; do
  tid=${task##*/}
  names[$tid]=$(cat "$task/comm" 2>/dev/null || echo "?")
  args+=(-p "$tid")
done
timeout -s INT "$record_for" strace -f -o "$out/strace" -ff "${args[@]}" >/dev/null 2>&1 || true
finish_test strace
for trace in "$out"/strace.*; do
  tid=${trace##*.}
  calls=$(wc -l <"$trace")
  ((calls > 50)) || continue
  top=$(sed 's/^\([a-z_0-9]*\)(.*/\1/;t;d' "$trace" | sort | uniq -c | sort -rn | head -5 |
    awk '{printf "%s %s, ", $2, $1}')
  awk -v name="${names[$tid]:-$tid}" -v calls="$calls" -v secs="$record_for" -v top="${top%, }" \
    'BEGIN { printf "%-18s %6d calls (%.0f/s): %s\n", name, calls, calls / secs, top }'
done
echo "(output in $out)"
