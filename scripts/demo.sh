#!/usr/bin/env bash
# Builds the window program, glimtrace-cli and the simulated board, and runs the window against
# the simulated board, which sits behind two decoy ports and reports channels 5 and 20 as failed.
# Closing the window stops the simulator. Installs only what those three programs need; the
# tests, the packages and the Windows build are scripts/test.sh's.
#
# Without a display it still builds, says how to see the window, and renders the windows on a
# virtual screen (Xvfb, installed for that) to <build>/screenshots/ instead.
# The build folder is build (GLIMTRACE_BUILD names another).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${GLIMTRACE_BUILD:-build}
display=yes
[ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || display=
# The virtual screen and the picture tools only where the windows cannot be shown.
if [ -n "$display" ]; then scripts/install-deps.sh --demo; else scripts/install-deps.sh --screenshots; fi
# A folder already configured (by the test command, say) is kept as it is: only what the demo
# runs is built in it. A new one leaves out the tests, the benchmarks and monitor's metrics
# (prometheus-cpp), which need the full set.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DGLIMTRACE_BENCHMARKS=OFF -DGLIMTRACE_METRICS=OFF
fi
cmake --build "$build" -j "${GLIMTRACE_JOBS:-2}" --target glimtrace glimtrace-cli glimtrace-board-sim

if [ -z "$display" ]; then
  echo "demo: built; no display here (DISPLAY and WAYLAND_DISPLAY are empty): run scripts/demo.sh again from a terminal on your desktop (or over ssh -X) to see the window."
  if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null; then
    scripts/screenshots.sh "$build/screenshots"
  fi
  exit 0
fi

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
