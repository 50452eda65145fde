#!/usr/bin/env bash
# Renders the windows of the real program to docs/ on a virtual screen:
#   docs/main-no-board.png  the main window with no board
#   docs/main-result.png    the board found behind two decoy ports, one detection, three failed LEDs
#   docs/help.png           the help window
# Uses the programs of an existing build (default: build; set GLIMTRACE_BUILD to use another).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${GLIMTRACE_BUILD:-build}

if [ -z "${GLIMTRACE_IN_XVFB:-}" ]; then
  for p in "$build/ui/glimtrace" "$build/sim/glimtrace-board-sim"; do
    [ -x "$p" ] || { echo "screenshots: $p is missing; build first (scripts/demo.sh or cmake --build $build)" >&2; exit 1; }
  done
  command -v xvfb-run >/dev/null || { echo "screenshots: needs xvfb-run, xdotool and ImageMagick (scripts/install-deps.sh)" >&2; exit 1; }
  # A private virtual screen: nothing depends on (or disturbs) the user's desktop.
  GLIMTRACE_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

app=$root/$build/ui/glimtrace
sim=$root/$build/sim/glimtrace-board-sim
mkdir -p docs
source scripts/workdir.sh shots
export XDG_RUNTIME_DIR=$work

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
import -window "$id" docs/main-no-board.png
kill "${pids[-1]}"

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
import -window "$id" docs/main-result.png

# 3. The help window, opened by its button.
click "$id" 576 132 # "Help + About"
help=$(window 'Help \+ About')
sleep 0.5
import -window "$help" docs/help.png

echo "Wrote docs/main-no-board.png, docs/main-result.png and docs/help.png"
