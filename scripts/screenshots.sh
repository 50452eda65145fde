#!/usr/bin/env bash
# Renders the windows of the real program on a virtual screen (Xvfb), by default to docs/:
#   main-no-board.png  the main window with no board
#   main-result.png    the board found behind two decoy ports, one detection, three failed LEDs
#   help.png           the help window
# Usage: screenshots.sh [FOLDER]
# Uses the programs of an existing build (default: build; set GLIMTRACE_BUILD to use another).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${GLIMTRACE_BUILD:-build}
out=${1:-docs}

for p in "$build/ui/glimtrace" "$build/sim/glimtrace-board-sim"; do
  [ -x "$p" ] || { echo "screenshots: $p is missing; build first (scripts/demo.sh or cmake --build $build)" >&2; exit 1; }
done
for c in Xvfb xdotool import; do
  command -v "$c" >/dev/null || { echo "screenshots: needs Xvfb, xdotool and ImageMagick (scripts/install-deps.sh --demo)" >&2; exit 1; }
done

app=$root/$build/ui/glimtrace
sim=$root/$build/sim/glimtrace-board-sim
mkdir -p "$out"
source scripts/workdir.sh shots
export XDG_RUNTIME_DIR=$work

# A private virtual screen.
source scripts/xvfb.sh
xvfb_start "$work" || { [ -z "${xvfb_pid:-}" ] || pids+=("$xvfb_pid"); echo "screenshots: no virtual screen" >&2; exit 1; }
pids+=("$xvfb_pid")

# Waits for a window whose caption matches the regular expression (anchored) and prints its id.
window() {
  local id
  id=$(timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" | head -n1)
  [ -n "$id" ] || { echo "screenshots: no window '$1'" >&2; exit 1; }
  echo "$id"
}

# Clicks at a point given in window (client) coordinates.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.5
}

main_caption='Kestrola Demonstration, LED Error Detection over USB'

# 1. No board anywhere.
GLIMTRACE_PORTS=/nonexistent/ttyGLIM0 "$app" &
pids+=($!)
id=$(window "$main_caption")
sleep 0.5
import -window "$id" "$out/main-no-board.png"
# Gone before the next window is looked for: both have the same caption.
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true

# 2. The simulated board behind its decoys, with three channels reported failed.
"$sim" --decoys --fail 7,36,16 >"$work/sim.out" &
pids+=($!)
for _ in $(seq 50); do [ "$(wc -l <"$work/sim.out")" -ge 2 ] && break; sleep 0.1; done
export "$(sed -n 2p "$work/sim.out")"
"$app" &
pids+=($!)
id=$(window "$main_caption")
sleep 0.5
click "$id" 104 192 # "Perform error detection"
import -window "$id" "$out/main-result.png"

# 3. The help window, opened by its button.
click "$id" 576 132 # "Help + About"
help=$(window 'Help \+ About')
sleep 0.5
import -window "$help" "$out/help.png"

# The programs end before their screen does, which would have them complain of a broken display.
for pid in "${pids[@]:1}"; do
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
echo "screenshots: wrote $out/main-no-board.png, $out/main-result.png and $out/help.png"
