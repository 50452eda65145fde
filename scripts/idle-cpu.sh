#!/usr/bin/env bash
# CPU time of the programs while they wait for a board: the window (headless, offscreen) with no
# board, then with a board connected at the rate "None", and glimtrace-cli watch with no board.
# Waiting is the system's business (inotify, the port's hang-up): the CPU time must stay near zero.
#
#   scripts/idle-cpu.sh [seconds]        (default 10 for each case)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
build=${GLIMTRACE_BUILD:-build}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target glimtrace glimtrace-cli glimtrace-board-sim >/dev/null

source scripts/workdir.sh idle

# shellcheck source=scripts/procstat.sh
source scripts/procstat.sh
# Lets the program start up, then counts its user and system time over $seconds.
measure() { # name pid
  sleep 2
  local t0 t1
  t0=$(cpu_ticks "$2")
  sleep "$seconds"
  t1=$(cpu_ticks "$2")
  awk -v name="$1" -v d=$((t1 - t0)) -v s="$seconds" -v k="$tck" \
    'BEGIN {printf "  %-44s %.2f s CPU in %d s (%.3f%% of one core)\n", name, d / k, s, d / k / s * 100}'
  kill "$2"
  wait "$2" 2>/dev/null || true
}

link="$work/kestrola"
export GLIMTRACE_PORTS="$link" QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$work/xdg" && mkdir -m 700 "$XDG_RUNTIME_DIR"

echo "idle CPU, ${seconds} s each (user + system time from /proc/<pid>/stat):"
"$build/ui/glimtrace" >"$work/window1.log" 2>&1 &
pids+=($!)
measure "window, no board, watching for one" $!

"$build/sim/glimtrace-board-sim" --link "$link" >"$work/sim.out" 2>&1 &
sim=$!
pids+=($sim)
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
"$build/ui/glimtrace" >"$work/window2.log" 2>&1 &
pids+=($!)
measure "window, board connected, rate None" $!
kill "$sim"
wait "$sim" 2>/dev/null || true

"$build/tools/glimtrace-cli" watch >"$work/watch.log" 2>&1 &
pids+=($!)
measure "glimtrace-cli watch, no board" $!
