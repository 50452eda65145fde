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
cmake --build "$build" -j "$jobs" --target bench_board bench_record startup_paint glimtrace glimtrace-cli \
  glimtrace-board-sim

source scripts/workdir.sh perf
# shellcheck source=scripts/procstat.sh
source scripts/procstat.sh

# --- The board link ------------------------------------------------------------------------
# Two separate runs, five repetitions each. A figure is given as min / median / max over the
# repetitions of a run, next to its baseline from the same run; a goal counts as met only when
# both runs meet it.
echo "perf: board link benchmarks, two runs..." >&2
for run in 1 2; do
  "$build/bench/bench_board" \
    --benchmark_filter='BM_StatusExchange/|BeyondReply|PtyDeliveryAlone|ProbeWaitLateness|SearchBehind|SearchNoBoard' \
    --benchmark_repetitions=5 \
    --benchmark_out="$work/bench$run.json" --benchmark_out_format=json >/dev/null 2>&1
  # The JSON flattened to "benchmark<TAB>field<TAB>value" lines, one group per repetition.
  # A repetition that failed (on a busy machine the search may miss the board's answer) has no
  # figures: it is left out and counted.
  awk '/"name":/ {entry++; name = $2; gsub(/[",]/, "", name)}
       /^ *"[a-z_0-9]+": / {key = $1; value = $2; gsub(/[":]/, "", key); gsub(/[",]/, "", value)
                            print entry "\t" name "\t" key "\t" value}' "$work/bench$run.json" |
    awk -F'\t' '$2 !~ /_(mean|median|stddev|cv)$/' >"$work/raw$run.tsv"
  awk -F'\t' 'NR == FNR {if ($3 == "error_occurred" && $4 == "true") bad[$1] = 1; next}
               !($1 in bad) {print $2 "\t" $3 "\t" $4}' "$work/raw$run.tsv" "$work/raw$run.tsv" \
    >"$work/bench$run.tsv"
  failed_reps=$((${failed_reps:-0} + $(awk -F'\t' '$3 == "error_occurred" && $4 == "true"' "$work/raw$run.tsv" | wc -l)))
done
# Late answers, once: the board answering the probe late, and closing after a timed-out exchange.
echo "perf: late answers..." >&2
"$build/bench/bench_board" --benchmark_filter='LateBoard|CloseAfterTimedOut' \
  --benchmark_out="$work/late.json" --benchmark_out_format=json >/dev/null 2>&1
awk '/"name":/ {name = $2; gsub(/[",]/, "", name)}
     /^ *"(real_time|found|label)": / {key = $1; gsub(/[":]/, "", key); value = $0
                                        sub(/^[^:]*: */, "", value); gsub(/[",]/, "", value)
                                        print name "\t" key "\t" value}' "$work/late.json" >"$work/late.tsv"
late_field() { awk -F'\t' -v n="$1" -v k="$2" '$1 == n && $2 == k {print $3; exit}' "$work/late.tsv"; }
# stats RUN BENCHMARK-PREFIX FIELD [SCALE]: "min median max" of the field over the repetitions,
# each multiplied by SCALE (default 1).
stats() {
  awk -F'\t' -v n="$2" -v k="$3" -v scale="${4:-1}" 'index($1, n) == 1 && $2 == k {v[c++] = $3 * scale}
    END {if (!c) {print "nan nan nan"; exit}
         for (i = 0; i < c; i++) for (j = i + 1; j < c; j++) if (v[j] < v[i]) {t = v[i]; v[i] = v[j]; v[j] = t}
         printf "%.3f %.3f %.3f\n", v[0], (c % 2 ? v[int(c / 2)] : (v[c / 2 - 1] + v[c / 2]) / 2), v[c - 1]}' "$work/bench$1.tsv"
}
# The scale from a benchmark's own time unit to milliseconds.
unit_scale() { case $(awk -F'\t' -v n="$2" 'index($1, n) == 1 && $2 == "time_unit" {print $3; exit}' "$work/bench$1.tsv") in
  ns) echo 0.000001 ;; us) echo 0.001 ;; s) echo 1000 ;; *) echo 1 ;; esac; }
span() { echo "$1" | awk '{printf "%s / %s / %s", $1, $2, $3}'; }
median_of() { echo "$1" | awk '{print $2}'; }
# verdict GOAL RELATION MEDIAN1 MEDIAN2: met only when both runs meet the goal.
verdict() {
  awk -v g="$1" -v r="$2" -v a="$3" -v b="$4" 'function ok(v) {return r == "le" ? v + 0 <= g + 0 : v + 0 < g + 0}
    BEGIN {print ok(a) && ok(b) ? "met in both runs" : ok(a) || ok(b) ? "not repeated" : "**missed**"}'
}
# noise A-SPAN B-SPAN: whether the two ranges overlap, that is, the baseline shows the same.
overlap() { awk -v a="$1" -v b="$2" 'BEGIN {split(a, x, " "); split(b, y, " "); print (x[1] <= y[3] && y[1] <= x[3]) ? 1 : 0}'; }

board_rows() {
  local run link bare
  for key in median p99; do
    local r1 r2 b1 b2
    r1=$(stats 1 BM_StatusExchangeBeyondReply "beyond_${key}_us" 0.001)
    r2=$(stats 2 BM_StatusExchangeBeyondReply "beyond_${key}_us" 0.001)
    b1=$(stats 1 BM_PtyDeliveryAlone "beyond_${key}_us" 0.001)
    b2=$(stats 2 BM_PtyDeliveryAlone "beyond_${key}_us" 0.001)
    local goal="" judged=""
    if [ "$key" = median ]; then
      goal="< 1 ms"
      judged=$(verdict 1 lt "$(median_of "$r1")" "$(median_of "$r2")")
    fi
    if [ "$(overlap "$r1" "$b1")" = 1 ] && [ "$(overlap "$r2" "$b2")" = 1 ]; then
      judged="${judged:+$judged; }machine noise: the bare read shows the same"
    fi
    echo "| status exchange beyond the reply's arrival, $key of 2000 | $(span "$r1") | $(span "$r2") | bare pseudo-terminal read: run 1 $(span "$b1"); run 2 $(span "$b2") | $goal | $judged |"
  done
  local s1 s2
  s1=$(stats 1 BM_StatusExchange/ real_time "$(unit_scale 1 BM_StatusExchange/)")
  s2=$(stats 2 BM_StatusExchange/ real_time "$(unit_scale 2 BM_StatusExchange/)")
  echo "| status exchange in all, board answering at once | $(span "$s1") | $(span "$s2") | a fixed wait: 200 ms | | |"
  for kind in Absent Silent; do
    awk -F'\t' -v n="BM_SearchBehind$kind/" 'index($1, n) == 1 {print $1}' "$work/bench1.tsv" | sort -u -t/ -k2,2n |
      while read -r name; do
        local k=$(($(echo "$name" | cut -d/ -f2) - 1)) per goal base1 base2 late1 late2
        s1=$(stats 1 "$name" real_time "$(unit_scale 1 "$name")")
        s2=$(stats 2 "$name" real_time "$(unit_scale 2 "$name")")
        if [ "$kind" = Silent ]; then
          per=10
          # The baseline: k bare 10 ms waits on a silent line, late as the machine wakes them.
          late1=$(median_of "$(stats 1 BM_ProbeWaitLateness late_median_us 0.001)")
          late2=$(median_of "$(stats 2 BM_ProbeWaitLateness late_median_us 0.001)")
          base1=$(awk -v k="$k" -v l="$late1" 'BEGIN {printf "%.3f", k * (10 + l)}')
          base2=$(awk -v k="$k" -v l="$late2" 'BEGIN {printf "%.3f", k * (10 + l)}')
          baseline="$k bare 10 ms waits: run 1 $base1; run 2 $base2"
        else
          per=0
          baseline=""
        fi
        # Silent ports: within 2 % of their probe waits.
        goal=$(awk -v k="$k" -v p="$per" 'BEGIN {g = k * p * 1.02; printf "%g", (g > k * p + 1 ? g : k * p + 1)}')
        echo "| search, board behind $k $(echo "$kind" | tr 'A-Z' 'a-z') ports | $(span "$s1") | $(span "$s2") | $baseline | ≤ $goal ms | $(verdict "$goal" le "$(median_of "$s1")" "$(median_of "$s2")") |"
      done
  done
  # No board: the silent ports' probe waits, then their second chance together (50 ms and a
  # 10 ms look for late answers): at most about 60 ms more than the same search found the board
  # behind those ports (what a search without a board cost before the second chance).
  awk -F'\t' 'index($1, "BM_SearchNoBoard/") == 1 {print $1}' "$work/bench1.tsv" | sort -u -t/ -k2,2n |
    while read -r name; do
      local k before1 before2 goal1 goal2 judged
      k=$(echo "$name" | cut -d/ -f2)
      s1=$(stats 1 "$name" real_time "$(unit_scale 1 "$name")")
      s2=$(stats 2 "$name" real_time "$(unit_scale 2 "$name")")
      before1=$(median_of "$(stats 1 "BM_SearchBehindSilent/$((k + 1))/" real_time "$(unit_scale 1 "BM_SearchBehindSilent/$((k + 1))/")")")
      before2=$(median_of "$(stats 2 "BM_SearchBehindSilent/$((k + 1))/" real_time "$(unit_scale 2 "BM_SearchBehindSilent/$((k + 1))/")")")
      goal1=$(awk -v b="$before1" 'BEGIN {printf "%.3f", b + 61}')
      goal2=$(awk -v b="$before2" 'BEGIN {printf "%.3f", b + 61}')
      judged=$(awk -v a="$(median_of "$s1")" -v b="$(median_of "$s2")" -v g1="$goal1" -v g2="$goal2" \
        'BEGIN {x = a + 0 <= g1 + 0; y = b + 0 <= g2 + 0; print x && y ? "met in both runs" : x || y ? "not repeated" : "**missed**"}')
      echo "| search, no board, $k silent ports (second chance included) | $(span "$s1") | $(span "$s2") | the board behind $k silent ports: run 1 $before1; run 2 $before2 | ≤ that + 61 ms | $judged |"
    done
}

# The board alone answering every "?" late: found in how many of 20 searches, and how fast.
late_rows() {
  for delay in 0 20 30 40 50 55 60 65 70; do
    local row="| $delay ms"
    for where in 0 1; do
      local name="BM_LateBoard/$delay/$where/iterations:20/real_time" found time
      found=$(late_field "$name" found)
      time=$(late_field "$name" real_time)
      row="$row | $(awk -v f="$found" 'BEGIN {printf "%d of 20", f * 20 + 0.5}') | $(awk -v t="$time" 'BEGIN {printf "%.1f", t}')"
    done
    echo "$row |"
  done
}

close_rows() {
  for arg in 250 300 -1; do
    local name="BM_CloseAfterTimedOutExchange/$arg/iterations:10/manual_time"
    echo "| $(late_field "$name" label) | $(awk -v t="$(late_field "$name" real_time)" 'BEGIN {printf "%.1f", t}') |"
  done
}

# --- The window program ----------------------------------------------------------------------
echo "perf: window program..." >&2
source scripts/xvfb.sh
xvfb_start "$work" 1024x768x24 || { [ -z "${xvfb_pid:-}" ] || pids+=("$xvfb_pid"); exit 1; }
pids+=("$xvfb_pid")
export XDG_RUNTIME_DIR="$work/xdg" && mkdir -m 700 "$XDG_RUNTIME_DIR"

"$build/sim/glimtrace-board-sim" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
export GLIMTRACE_PORTS=$(head -1 "$work/sim.out") # the board on COM1

# Start-up: from spawning the process to the main window's first paint, timed inside
# startup_paint (no helper process on the clock), alternating with a bare Qt window as baseline.
"$build/bench/startup_paint" 5 >"$work/startup.txt" 2>/dev/null
startup_stats() { awk -v w="$1" '$1 == w && $2 >= 0 {v[c++] = $2}
  END {for (i = 0; i < c; i++) for (j = i + 1; j < c; j++) if (v[j] < v[i]) {t = v[i]; v[i] = v[j]; v[j] = t}
       if (c) printf "%.1f / %.1f / %.1f", v[0], v[int(c / 2)], v[c - 1]; else printf "none"}' "$work/startup.txt"; }
startup_app=$(startup_stats glimtrace)
startup_bare=$(startup_stats bare-qt)

# Polling at 500 ms: CPU time over a minute and resident memory, read from /proc.
"$build/ui/glimtrace" >"$work/glimtrace.log" 2>&1 &
gt=$!
pids+=($gt)
win=$(xdotool search --sync --name "Kestrola Demonstration, LED Error Detection over USB" | head -1)
rss_idle=$(rss_kib "$gt")
xdotool mousemove --window "$win" 40 256 click 1 # "500 ms"
sleep 5
ticks0=$(cpu_ticks "$gt")
sleep "$poll_seconds"
ticks1=$(cpu_ticks "$gt")
rss_polling=$(rss_kib "$gt")
cpu_percent=$(awk -v d=$((ticks1 - ticks0)) -v k="$tck" -v s="$poll_seconds" 'BEGIN {printf "%.2f", d / k / s * 100}')
xdotool mousemove --window "$win" 100 328 click 1 # "Exit the application"
wait "$gt" || true

# Waiting for a board: CPU time while nothing happens (plug and play waits on the system's own
# notifications, never on a timer).
# The board's record: one detection recorded (CPU time, median of 5), and 10^5 detections.
record_cpu=$("$build"/bench/bench_record --benchmark_filter=BM_RecordDetection \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  awk '/_median/ {print $4, $5}')
record_day=$("$build"/bench/bench_record --benchmark_filter=BM_RecordDay 2>/dev/null | tail -1 |
  grep -oE '[a-z_A-Z]+=[0-9.]+k?' | tr '\n' ' ')

idle=$(GLIMTRACE_BUILD="$build" scripts/idle-cpu.sh 10 | tail -n +2 |
  sed -E 's/^ +//; s/ {2,}/ | /; s/^/| /; s/$/ | near zero |/')

# --- The report ------------------------------------------------------------------------------
cpu_model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
os=$(. /etc/os-release && echo "$PRETTY_NAME")
qt=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo unknown)
below() { awk -v v="$1" -v g="$2" 'BEGIN {print v + 0 < g + 0 ? "met" : "**missed**"}'; }

{
  echo "# Performance"
  echo
  echo "Measured by \`scripts/perf.sh\` (Release build) on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Machine: $(nproc) cores, $cpu_model; kernel $(uname -r); $os; Qt $qt."
  echo
  echo "## Board link (simulated board on pseudo-terminals, \`bench/bench_board.cpp\`)"
  echo
  echo "Two separate runs of the benchmarks, five repetitions each. Each figure is min / median / max"
  echo "over the repetitions of a run, in milliseconds, beside its baseline measured in the same run."
  echo "A goal counts as met only when both runs meet it (by the median); one that only one run meets"
  echo "is \"not repeated\". Where a figure's range and its bare baseline's range overlap in both"
  echo "runs, the difference is the machine's, not the program's: marked as machine noise."
  echo "Repetitions that failed (the search missing the board's answer on a busy machine) are left"
  echo "out: ${failed_reps} in these two runs."
  echo
  echo "| figure | run 1 | run 2 | baseline (same runs) | goal | verdict |"
  echo "|---|---|---|---|---|---|"
  board_rows
  echo
  echo "\"Beyond the reply's arrival\" runs from the moment the simulated board starts writing the"
  echo "reply's last bytes to the moment \`RunErrorDetection\` returns: the line's delivery, waking up,"
  echo "reading and decoding. Its baseline measures the same span with no board link code at all"
  echo "(one thread writes to a bare pseudo-terminal, another waits in ppoll and reads)."
  echo "Absent ports fail to open at once. Each silent port costs the 10 ms probe wait; its baseline"
  echo "is that many bare 10 ms waits on a silent line, as late as this machine wakes them."
  echo "When no port answered, the silent ones get a second \"?\" together and share one 50 ms wait"
  echo "and a 10 ms look for answers that come too late."
  echo
  echo "### A board that answers late"
  echo
  echo "The board alone on COM1, answering every \"?\" this late (a firmware not ready), with the"
  echo "link's own waits (10 ms, then 50 ms). Found in how many of 20 searches, and the mean time of"
  echo "a search in ms. \"At plug-in\" is the probe of a device that just appeared (\`ProbePaths\`)."
  echo
  echo "| answer late by | found at start-up | ms | found at plug-in | ms |"
  echo "|---|---|---|---|---|"
  late_rows
  echo
  echo "### Letting the line go quiet after a late reply"
  echo
  echo "After an exchange or probe whose reply did not complete in time, the next request (or the"
  echo "close) first reads and drops what comes until the line has been quiet for 20 ms and the reply"
  echo "still expected is in, or overdue: the wait once more for a reply that had not begun. An"
  echo "exchange that completed in time pays nothing for it: the status exchange above is the whole"
  echo "cost. Closing after an exchange that waited 200 ms and timed out, mean of 10, in ms:"
  echo
  echo "| the reply | close takes |"
  echo "|---|---|"
  close_rows
  echo
  echo "## Window program (\`glimtrace\` under Xvfb, board on COM1)"
  echo
  echo "| figure | measured | baseline | goal | verdict |"
  echo "|---|---|---|---|---|"
  echo "| start-up to the main window's first paint (search included), min / median / max of 5, ms | $startup_app | a bare Qt window: $startup_bare | | |"
  echo "| CPU while polling at 500 ms, over ${poll_seconds} s | ${cpu_percent}% of one core | | < 1% | $(below "$cpu_percent" 1) |"
  echo "| resident memory before polling | $(awk -v v="$rss_idle" 'BEGIN {printf "%.1f", v / 1024}') MB | | < 40 MB | $(below "$rss_idle" 40960) |"
  echo "| resident memory after ${poll_seconds} s of polling | $(awk -v v="$rss_polling" 'BEGIN {printf "%.1f", v / 1024}') MB | | < 40 MB | $(below "$rss_polling" 40960) |"
  echo
  echo
  echo "## The board's record (\`bench/bench_record.cpp\`)"
  echo
  echo "| figure | measured | beside | goal |"
  echo "|---|---|---|---|"
  echo "| recording one detection (CPU time, median of 5) | $record_cpu | the status exchange above | no measurable time |"
  echo "| 10^5 detections (about 14 hours at 500 ms), three channels flickering | $record_day | | memory flat: the log bounded |"
  echo
  echo "## Waiting for a board (\`scripts/idle-cpu.sh\`, 10 s each)"
  echo
  echo "| program | CPU time | goal |"
  echo "|---|---|---|"
  echo "$idle"
  echo
  echo "Start-up is timed by \`bench/startup_paint\`: the clock starts in that process right before"
  echo "it spawns the program and stops at the main window's first paint, so it includes loading Qt"
  echo "but no helper process; the bare Qt window, started the same way and alternating with the"
  echo "program, shows what any Qt program pays. CPU time is the process's user and system time"
  echo "from \`/proc/<pid>/stat\`; memory is VmRSS."
  echo
  echo "Where the start-up goes (callgrind, instructions of the window program's process on Xvfb, the"
  echo "board on COM1, against the bare Qt window's): both pay loading and linking Qt (about 17 M),"
  echo "\`QApplication\` (9 M) and fontconfig reading its configuration (24 M; in the program it falls to"
  echo "the first font lookup, \`FormFont\`'s). What is the program's own: making the controls from the"
  echo "form's data (12 M), the connection label's first text and tooltip (5 M), the logo (3 M), the"
  echo "hidden help window (2 M), the first paint of the diagram (1.5 M) and the board search before the"
  echo "window is shown (0.2 M of instructions; its time is the board's answer). The application icon,"
  echo "the SVG rendered at eight sizes (7 M), waits until the window has painted once."
} >"$out"

cat "$out"
