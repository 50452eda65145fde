#!/usr/bin/env bash
# Builds Glimtrace and runs it against the simulated board, which sits behind two decoy ports
# and reports channels 5 and 20 as failed. Closing the window stops the simulator.
# The build folder is build (GLIMTRACE_BUILD names another).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display (DISPLAY and WAYLAND_DISPLAY are empty); run scripts/screenshots.sh to render the windows to docs/*.png instead."
  exit 0
fi

build=${GLIMTRACE_BUILD:-build}
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Every program, so that the README's glimtrace-cli examples work right after the demo.
cmake --build "$build" -j "${GLIMTRACE_JOBS:-2}"

sim_out=$(mktemp)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -f "$sim_out"
}
trap cleanup EXIT

"$build"/sim/glimtrace-board-sim --decoys --fail 5,20 >"$sim_out" &
sim_pid=$!
for _ in $(seq 50); do
  [ "$(wc -l <"$sim_out")" -ge 2 ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "demo: the simulator did not start" >&2; exit 1; }
  sleep 0.1
done
ports=$(sed -n 2p "$sim_out")
[ -n "$ports" ] || { echo "demo: the simulator printed no port list" >&2; exit 1; }
export "$ports"
echo "demo: board on $(sed -n 1p "$sim_out"); ${ports}"

"$build"/ui/glimtrace
