#!/usr/bin/env bash
# Measures Glimtrace's speed, CPU use and memory and rewrites docs/performance.md with the figures
# and the machine they were taken on: the board link's timings (bench/bench_board.cpp, Google
# Benchmark) and the window program's start-up, CPU use while polling and resident memory
# (headless, under Xvfb, with the simulated board on COM1).
#
#   scripts/perf.sh        (Release build in build-perf; GLIMTRACE_PERF_BUILD=dir to change it)
# Takes about five minutes. Run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${GLIMTRACE_PERF_BUILD:-build-perf}
jobs=${GLIMTRACE_JOBS:-2}
poll_seconds=${GLIMTRACE_PERF_POLL_SECONDS:-60}
out=docs/performance.md

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLIMTRACE_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target bench_board startup_paint glimtrace glimtrace-board-sim

source scripts/workdir.sh perf

# --- The board link ------------------------------------------------------------------------
echo "perf: board link benchmarks..." >&2
"$build/bench/bench_board" \
  --benchmark_filter='BM_StatusExchange/|BeyondReply|PtyDeliveryAlone|ProbeWaitLateness|SearchBehind' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null 2>&1
# The JSON flattened to "benchmark<TAB>field<TAB>value" lines.
awk '/"name":/ {name = $2; gsub(/[",]/, "", name)}
     /^ *"[a-z_0-9]+": / {key = $1; value = $2; gsub(/[":]/, "", key); gsub(/[",]/, "", value)
                          print name "\t" key "\t" value}' "$work/bench.json" >"$work/bench.tsv"
# field BENCHMARK-PREFIX FIELD: the median of the five runs.
field() { awk -F'\t' -v n="$1" -v k="$2" 'index($1, n) == 1 && $1 ~ /_median$/ && $2 == k {print $3; exit}' "$work/bench.tsv"; }
# Milliseconds from a real time and its unit.
to_ms() { awk -v v="$1" -v u="$2" 'BEGIN {v += 0; if (u == "us") v /= 1000; if (u == "ns") v /= 1000000; if (u == "s") v *= 1000; printf "%.3f", v}'; }
us_to_ms() { awk -v v="$1" 'BEGIN {printf "%.3f", v / 1000}'; }

exchange_ms=$(to_ms "$(field BM_StatusExchange/ real_time)" "$(field BM_StatusExchange/ time_unit)")
beyond_median=$(field BM_StatusExchangeBeyondReply beyond_median_us)
beyond_p99=$(field BM_StatusExchangeBeyondReply beyond_p99_us)
bare_median=$(field BM_PtyDeliveryAlone beyond_median_us)
bare_p99=$(field BM_PtyDeliveryAlone beyond_p99_us)
late_median=$(field BM_ProbeWaitLateness late_median_us)
late_p99=$(field BM_ProbeWaitLateness late_p99_us)

# --- The window program ----------------------------------------------------------------------
echo "perf: window program..." >&2
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
export XDG_RUNTIME_DIR="$work/xdg" && mkdir -m 700 "$XDG_RUNTIME_DIR"

"$build/sim/glimtrace-board-sim" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
export GLIMTRACE_PORTS=$(head -1 "$work/sim.out") # the board on COM1

# Start-up: from starting the process to the main window's first paint, best of five and median.
startups=()
for _ in 1 2 3 4 5; do
  t0=$(date +%s%N)
  painted=$("$build/bench/startup_paint" 2>/dev/null | awk '/^first-paint-ns/ {print $2}')
  startups+=("$(( (painted - t0) / 1000 ))")
done
startup_sorted=$(printf '%s\n' "${startups[@]}" | sort -n)
startup_min=$(echo "$startup_sorted" | head -1 | awk '{printf "%.1f", $1 / 1000}')
startup_median=$(echo "$startup_sorted" | sed -n 3p | awk '{printf "%.1f", $1 / 1000}')

# Polling at 500 ms: CPU time over a minute and resident memory, read from /proc.
"$build/ui/glimtrace" >"$work/glimtrace.log" 2>&1 &
gt=$!
pids+=($gt)
win=$(xdotool search --sync --name "Kestrola Demonstration, LED Error Detection over USB" | head -1)
rss_idle=$(awk '/^VmRSS:/ {print $2}' "/proc/$gt/status")
xdotool mousemove --window "$win" 40 256 click 1 # "500 ms"
sleep 5
tck=$(getconf CLK_TCK)
ticks0=$(awk '{print $14 + $15}' "/proc/$gt/stat")
sleep "$poll_seconds"
ticks1=$(awk '{print $14 + $15}' "/proc/$gt/stat")
rss_polling=$(awk '/^VmRSS:/ {print $2}' "/proc/$gt/status")
cpu_percent=$(awk -v d=$((ticks1 - ticks0)) -v k="$tck" -v s="$poll_seconds" 'BEGIN {printf "%.2f", d / k / s * 100}')
xdotool mousemove --window "$win" 100 328 click 1 # "Exit the application"
wait "$gt" || true

# --- The report ------------------------------------------------------------------------------
# verdict VALUE GOAL [le]: under the goal, or with "le" no more than it.
verdict() { awk -v v="$1" -v g="$2" -v le="${3:-}" 'BEGIN {ok = le ? v + 0 <= g + 0 : v + 0 < g + 0; print ok ? "met" : "**missed**"}'; }
search_rows() {
  local kind=$1 per_port=$2 relation=$3
  awk -F'\t' -v kind="BM_SearchBehind$kind/" 'index($1, kind) == 1 && $1 ~ /_median$/ && $2 == "real_time" {print $1}' "$work/bench.tsv" |
    while read -r name; do
      k=$(($(echo "$name" | cut -d/ -f2) - 1))
      ms=$(to_ms "$(field "$name" real_time)" "$(field "$name" time_unit)")
      goal=$(awk -v k="$k" -v p="$per_port" 'BEGIN {printf "%g", k * p + 1}')
      echo "| search, board behind $k $(echo "$kind" | tr 'A-Z' 'a-z') ports | $relation $goal ms | $ms ms | $(verdict "$ms" "$goal" "$([ "$relation" = "≤" ] && echo le)") |"
    done
}

cpu_model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
os=$(. /etc/os-release && echo "$PRETTY_NAME")
qt=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo unknown)

{
  echo "# Performance"
  echo
  echo "Measured by \`scripts/perf.sh\` (Release build) on $(date -u '+%Y-%m-%d %H:%M UTC'). Board link"
  echo "figures are the median of five runs of each benchmark."
  echo
  echo "Machine: $(nproc) cores, $cpu_model; kernel $(uname -r); $os; Qt $qt."
  echo
  echo "## Board link (simulated board on pseudo-terminals, \`bench/bench_board.cpp\`)"
  echo
  echo "| figure | goal | measured | |"
  echo "|---|---|---|---|"
  echo "| status exchange beyond the reply's arrival, median | < 1 ms | $(us_to_ms "$beyond_median") ms | $(verdict "$beyond_median" 1000) |"
  echo "| status exchange beyond the reply's arrival, 99th percentile | < 1 ms | $(us_to_ms "$beyond_p99") ms | $(verdict "$beyond_p99" 1000) |"
  echo "| the same for a bare pseudo-terminal read (no board link), median / 99th percentile | | $(us_to_ms "$bare_median") / $(us_to_ms "$bare_p99") ms | |"
  echo "| status exchange in all, board answering at once | | $exchange_ms ms | |"
  search_rows Absent 0 "<"
  search_rows Silent 10 "≤"
  echo
  echo "\"Beyond the reply's arrival\" runs from the moment the simulated board starts writing the"
  echo "reply's last bytes to the moment \`RunErrorDetection\` returns: the line's delivery, waking up,"
  echo "reading and decoding. The bare pseudo-terminal row measures the same span with no board"
  echo "link code at all (one thread writes, another waits in ppoll and reads): that much is the"
  echo "kernel's delivery and the machine's scheduling, which any reader pays; compare the rows."
  echo
  echo "Absent ports fail to open at once. Each silent port costs the 10 ms probe wait plus"
  echo "opening, configuring and closing the device and the kernel's lateness in waking the"
  echo "program when the wait is over. That lateness, measured on its own for a 10 ms"
  echo "wait on a silent line, is $(awk -v v="$late_median" 'BEGIN {printf "%.0f", v}') µs (median) and $(awk -v v="$late_p99" 'BEGIN {printf "%.0f", v}') µs (99th percentile) on this machine;"
  echo "the waits already ask for exact wake-ups (no timer slack), so what remains is the machine's"
  echo "own, and on a virtual machine it is most of the overhead of a silent port."
  echo
  echo "## Window program (\`glimtrace\` under Xvfb, board on COM1)"
  echo
  echo "| figure | goal | measured | |"
  echo "|---|---|---|---|"
  echo "| start-up to the main window's first paint (search included), median of 5 | | $startup_median ms (best $startup_min ms) | |"
  echo "| CPU while polling at 500 ms, over ${poll_seconds} s | < 1% of one core | ${cpu_percent}% | $(verdict "$cpu_percent" 1) |"
  echo "| resident memory before polling | < 40 MB | $(awk -v v="$rss_idle" 'BEGIN {printf "%.1f", v / 1024}') MB | $(verdict "$rss_idle" 40960) |"
  echo "| resident memory after ${poll_seconds} s of polling | < 40 MB | $(awk -v v="$rss_polling" 'BEGIN {printf "%.1f", v / 1024}') MB | $(verdict "$rss_polling" 40960) |"
  echo
  echo "Start-up is timed by \`bench/startup_paint\`, which runs the program's own entry and notes"
  echo "the main window's first paint; the time runs from starting the process, so it includes"
  echo "loading Qt. CPU time is the process's user and system time from \`/proc/<pid>/stat\`."
} >"$out"

cat "$out"
