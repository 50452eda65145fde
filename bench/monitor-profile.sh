#!/usr/bin/env bash
# Where glimtrace-cli monitor's instructions go on a rack (docs/performance.md, "A rack of boards").
#   bench/monitor-profile.sh [BUILD_FOLDER] [SECONDS]    (default: build, 30)
# The rack of monitor-bench.sh (32 simulated boards at --interval 500, one stalling, 31 with a
# channel flickering; --json, --log, --listen) with the monitor under callgrind: its counts are
# zeroed once every board is found and dumped SECONDS later. Prints the instructions per board's
# detection in that time, in all and for the functions that take the most (inclusive), and the
# system calls a detection makes (strace, a second run). Instruction counts are not disturbed
# by other programs on the machine, as CPU times are.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-30}
sim=$build/sim/glimtrace-board-sim
cli=$build/tools/glimtrace-cli
# shellcheck source=scripts/workdir.sh
source scripts/workdir.sh monitor-profile

# shellcheck source=bench/simboards.sh
source bench/simboards.sh
rack() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
  ports=
  for i in $(seq 1 31); do board "$i" --flicker 3:50; done
  board 32 --stall-after 5
}
detections() { grep -c '"kind":"detection"' "$work/monitor.jsonl" || true; }

rack
GLIMTRACE_PORTS=$ports valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
  "$cli" monitor --json --interval 500 --listen ":$(free_port)" --log "$work/faults.csv" \
  >"$work/monitor.jsonl" 2>"$work/valgrind.err" &
monitor=$!
pids+=("$monitor")
sleep 8 # every board found under valgrind, the stalled one stalled
callgrind_control -z "$monitor" >/dev/null
d0=$(detections)
sleep "$seconds"
d1=$(detections)
callgrind_control -d "$monitor" >/dev/null
kill -TERM "$monitor"
wait "$monitor" || true
n=$((d1 - d0))
dump=$(ls "$work"/callgrind.out.* | head -1)
echo "detections in ${seconds} s: $n"
callgrind_annotate --inclusive=yes "$dump" 2>/dev/null |
  awk -v n="$n" '/PROGRAM TOTALS/ {gsub(",", "", $1); printf "instructions per detection: %.0f\n", $1 / n}
    /^ *[0-9,]+ +\(/ && !/TOTALS/ && shown < 40 {v = $1; gsub(",", "", v); sub(/^ *[0-9,]+ +\([^)]*\) +/, "");
      printf "%8.0f %s\n", v / n, substr($0, 1, 150); shown++}'

rack
GLIMTRACE_PORTS=$ports "$cli" monitor --json --interval 500 --listen ":$(free_port)" \
  --log "$work/faults.csv" >"$work/monitor.jsonl" 2>"$work/monitor.err" &
monitor=$!
pids+=("$monitor")
sleep 6 # every board found, the stalled one stalled
# Attached for 10 s. Each healthy board's exchange waits for its reply once (ppoll): the calls
# are counted per exchange, that is per detection of the 31 healthy boards.
timeout 10 strace -f -c -o "$work/strace.txt" -p "$monitor" 2>"$work/strace.err" || true
exchanges=$(awk '$NF == "ppoll" {print $4}' "$work/strace.txt")
echo "system calls per detection (strace, 10 s, ${exchanges} exchanges):"
awk -v n="$exchanges" 'NF >= 5 && $4 ~ /^[0-9]+$/ && $NF != "total" {printf "%6.2f %s\n", $4 / n, $NF}' \
  "$work/strace.txt" | sort -rn | head -15
