#!/usr/bin/env bash
# The window program under load: glimtrace runs headless under Xvfb against the simulated board,
# polling at 500 ms, while the board hangs up every N replies and comes back on the same path,
# and "Find board on COM port" is pressed again every few seconds. Reports crashes, CPU time per
# minute and resident memory at start and end.
#
#   scripts/window-load.sh [seconds]        (default 180)
#   GLIMTRACE_BUILD=build-asan scripts/window-load.sh 120    (the same under the sanitizers)
#   HANG_UP_AFTER=20 COME_BACK_MS=300 SEARCH_EVERY=4 tune the faults.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-180}
build=${GLIMTRACE_BUILD:-build}
hang_up_after=${HANG_UP_AFTER:-20}   # status replies between hang-ups (10 s at 500 ms)
come_back_ms=${COME_BACK_MS:-300}
search_every=${SEARCH_EVERY:-4}      # seconds between presses of "Find board on COM port"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target glimtrace glimtrace-board-sim >/dev/null

source scripts/workdir.sh load

source scripts/xvfb.sh
xvfb_start "$work" 1024x768x24 || { [ -z "${xvfb_pid:-}" ] || pids+=("$xvfb_pid"); exit 1; }
pids+=("$xvfb_pid")

link="$work/kestrola"
"$build/sim/glimtrace-board-sim" --link "$link" --come-back "$come_back_ms" \
  --hang-up-after "$hang_up_after" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done

export GLIMTRACE_PORTS="$link"
# Under the sanitizers: leaks that third-party libraries keep are suppressed, nothing of ours.
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export XDG_RUNTIME_DIR="$work/xdg" && mkdir -m 700 "$XDG_RUNTIME_DIR"
"$build/ui/glimtrace" >"$work/glimtrace.log" 2>&1 &
gt=$!
pids+=($gt)
win=$(xdotool search --sync --name "Kestrola Demonstration, LED Error Detection over USB" | head -1)

# Window coordinates of the controls.
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
click_find() { click 100 80; }      # "Find board on COM port" at (24,64) 161x33
click_500() { click 40 256; }       # "500 ms" at (32,248)
click_exit() { click 100 328; }     # "Exit the application" at (24,312) 161x33

# The colour of "Board found"/"Board not found": green or red.
label_colour() {
  eval "$(xdotool getwindowgeometry --shell "$win" | grep -E '^(X|Y)=')"
  import -window root -crop "1x1+$((X + 30))+$((Y + 108))" +repage -depth 8 txt:- 2>/dev/null |
    tail -1 | grep -oE '#[0-9A-F]{6}' || echo unknown
}
# shellcheck source=scripts/procstat.sh
source scripts/procstat.sh

sleep 1
click_500
rss_start=$(rss_kib "$gt")
start=$(date +%s)
minute_start=$start
ticks_minute=$(cpu_ticks "$gt")
ticks_start=$ticks_minute
crashes=0
gone_seen=0
found_seen=0
last=""
cpu_per_minute=()
next_search=$((start + search_every))
while :; do
  now=$(date +%s)
  [ $((now - start)) -ge "$seconds" ] && break
  if ! kill -0 "$gt" 2>/dev/null; then
    crashes=$((crashes + 1))
    break
  fi
  colour=$(label_colour)
  if [ "$colour" != "$last" ]; then
    case "$colour" in
      '#FF0000') gone_seen=$((gone_seen + 1)) ;;
      '#00FF00') found_seen=$((found_seen + 1)) ;;
    esac
    last=$colour
  fi
  if [ "$now" -ge "$next_search" ]; then
    click_find
    next_search=$((now + search_every))
  fi
  if [ $((now - minute_start)) -ge 60 ]; then
    t=$(cpu_ticks "$gt")
    cpu_per_minute+=("$(awk -v d=$((t - ticks_minute)) -v s=$((now - minute_start)) -v k="$tck" \
      'BEGIN {printf "%.2f s (%.2f%%)", d / k * 60 / s, d / k / s * 100}')")
    ticks_minute=$t
    minute_start=$now
  fi
  sleep 1
done

rss_end=$(rss_kib "$gt" 2>/dev/null || echo 0)
ticks_end=$(cpu_ticks "$gt" 2>/dev/null || echo "$ticks_start")
elapsed=$(($(date +%s) - start))
if [ "$crashes" -eq 0 ]; then
  click_exit
  for _ in $(seq 100); do kill -0 "$gt" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$gt" 2>/dev/null; then
    echo "glimtrace did not close on \"Exit the application\"" >&2
    crashes=1
  fi
fi
exit_code=0
wait "$gt" || exit_code=$?
[ "$exit_code" -ge 128 ] && crashes=1 # killed by a signal
sanitizer_reports=$(grep -cE 'ERROR: (Address|Leak)Sanitizer|runtime error' "$work/glimtrace.log" || true)
[ "$sanitizer_reports" -gt 0 ] && cat "$work/glimtrace.log" >&2

echo "window load: ${elapsed} s at 500 ms, board hanging up every ${hang_up_after} replies" \
  "(back after ${come_back_ms} ms), search every ${search_every} s; build ${build}"
echo "  crashes: ${crashes}; exit code ${exit_code}; sanitizer reports: ${sanitizer_reports}"
echo "  label turned red (board gone) ${gone_seen} times, green (found) ${found_seen} times"
echo "  CPU per minute: ${cpu_per_minute[*]:-(run shorter than a minute)}"
awk -v d=$((ticks_end - ticks_start)) -v s="$elapsed" -v k="$tck" \
  'BEGIN {printf "  CPU overall: %.2f s in %d s (%.2f%% of one core)\n", d / k, s, d / k / s * 100}'
echo "  resident memory: ${rss_start} kB at start, ${rss_end} kB at end"
[ "$crashes" -eq 0 ] && [ "$sanitizer_reports" -eq 0 ] && [ "$exit_code" -eq 0 ]
