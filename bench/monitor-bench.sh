#!/usr/bin/env bash
# glimtrace-cli monitor on a rack of simulated boards (docs/performance.md, "A rack of boards").
#   bench/monitor-bench.sh [BUILD_FOLDER] [SECONDS]    (default: build, 120)
# Part 1: 32 boards at --interval 500, one of them stalling after 5 replies, for SECONDS: the
# monitor's CPU, each healthy board's interval (median and p99 from the detections' own times),
# its resident memory, and the cost of a scrape of /metrics (200 scrapes); then the same for
# SECONDS more with 10 headless Chromium browsers showing the board wall, and the wall's weight
# and serving time (100 loads).
# Part 2: 2 boards polled back to back (--interval 0), a channel of each flickering, until each
# has 10^5 detections: resident memory after 10^4 and after 10^5 detections a board.
# A benchmark, not a test: it sleeps for fixed times and reports what it measured.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-120}
sim=$build/sim/glimtrace-board-sim
cli=$build/tools/glimtrace-cli
# shellcheck source=scripts/workdir.sh
source scripts/workdir.sh monitor-bench

# shellcheck source=scripts/procstat.sh
source scripts/procstat.sh
# shellcheck source=bench/simboards.sh
source bench/simboards.sh

echo "part 1: 32 boards at 500 ms, one stalled, ${seconds} s"
for i in $(seq 1 31); do board "$i" --flicker 3:50; done
board 32 --stall-after 5
port=$(free_port)
GLIMTRACE_PORTS=$ports "$cli" monitor --json --interval 500 --listen ":$port" \
  --log "$work/faults.csv" >"$work/monitor.jsonl" 2>"$work/monitor.err" &
monitor=$!
pids+=("$monitor")
sleep 5 # every board found, the stalled one stalled
detections() { grep -c '"kind":"detection"' "$work/monitor.jsonl" || true; }
t0=$(cpu_ticks "$monitor")
d0=$(detections)
rss0=$(rss_kib "$monitor")
sleep "$seconds"
t1=$(cpu_ticks "$monitor")
d1=$(detections)
rss1=$(rss_kib "$monitor")
# The scrape: its wall time as curl sees it, and the monitor's CPU for it.
s0=$(cpu_ticks "$monitor")
start=$(date +%s%N)
for _ in $(seq 200); do curl -s -o "$work/metrics.txt" "http://127.0.0.1:$port/metrics"; done
end=$(date +%s%N)
s1=$(cpu_ticks "$monitor")
# As Prometheus asks for it: compressed.
startz=$(date +%s%N)
for _ in $(seq 200); do curl -s --compressed -o "$work/metrics.gz.txt" -w '%{size_download}\n' \
  "http://127.0.0.1:$port/metrics" >"$work/gzsize.txt"; done
endz=$(date +%s%N)
s2=$(cpu_ticks "$monitor")
# The wall: its weight as a browser gets it and as sent plain, and its serving time.
walls=$(date +%s%N)
for _ in $(seq 100); do curl -s --compressed -o "$work/wall.html" -w '%{size_download}\n' \
  "http://127.0.0.1:$port/" >"$work/wallgz.txt"; done
walle=$(date +%s%N)
s3=$(cpu_ticks "$monitor")
curl -s -o "$work/wall-plain.html" "http://127.0.0.1:$port/"
curl -s -o "$work/tiles.html" "http://127.0.0.1:$port/tiles"
# 10 browsers showing the wall for SECONDS.
browsers_from=$(date +%s%3N)
/usr/bin/python3 - "http://127.0.0.1:$port/" 10 "$seconds" "$work" <<'PY' &
import sys, tempfile, time
from selenium import webdriver
url, count, seconds, work = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
drivers = []
for i in range(count):
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1400,1000", f"--user-data-dir={tempfile.mkdtemp(dir=work)}"]:
        o.add_argument(a)
    d = webdriver.Chrome(options=o)
    d.get(url)
    drivers.append(d)
open(f"{work}/browsers-ready", "w").close()
time.sleep(seconds + 10)
for d in drivers:
    d.quit()
PY
browsers=$!
until [ -e "$work/browsers-ready" ]; do sleep 0.5; done
sleep 5
b0=$(cpu_ticks "$monitor")
browsers_from=$(date +%s%3N)
sleep "$seconds"
b1=$(cpu_ticks "$monitor")
browsers_to=$(date +%s%3N)
wait "$browsers" || true
kill -TERM "$monitor"
wait "$monitor" || true
intervals() {
python3 - "$work/monitor.jsonl" "$ports" "$1" "$2" <<'PY'
import json, sys, datetime, statistics
boards = {}
since, until = float(sys.argv[3]), float(sys.argv[4])
for line in open(sys.argv[1]):
    o = json.loads(line)
    if o.get("kind") == "detection" and o.get("valid"):
        t = datetime.datetime.fromisoformat(o["time"]).timestamp() * 1000
        if since <= t <= until:
            boards.setdefault(o["board"], []).append(t)
stalled = sys.argv[2].split(":")[-1]
allgaps, worst = [], (0, None)
for b, ts in boards.items():
    if b == stalled:
        continue
    gaps = sorted(y - x for x, y in zip(ts[6:], ts[7:]))  # after the first few seconds
    allgaps += gaps
    p99 = gaps[int(len(gaps) * 0.99) - 1]
    worst = max(worst, (abs(p99 - 500), b))
allgaps.sort()
print(f"healthy boards: {len(boards) - (1 if stalled in boards else 0)}, "
      f"detections each: {min(len(v) for k, v in boards.items() if k != stalled)} or more")
print(f"interval, all healthy boards: median {statistics.median(allgaps):.0f} ms, "
      f"p99 {allgaps[int(len(allgaps) * 0.99) - 1]:.0f} ms, max {allgaps[-1]:.0f} ms")
print(f"stalled board's valid detections: {len(boards.get(stalled, []))}")
PY
}
echo "without browsers:"
intervals 0 "$browsers_from"
echo "monitor CPU, 32 boards at 500 ms, no browser: $(awk -v t="$((t1 - t0))" -v hz="$tck" -v s="$seconds" 'BEGIN {printf "%.2f", 100 * t / hz / s}')% of one core ($((d1 - d0)) detections, $(awk -v t="$((t1 - t0))" -v hz="$tck" -v d="$((d1 - d0))" 'BEGIN {printf "%.0f", 1e6 * t / hz / d}') us of CPU each); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "resident memory: ${rss0} KiB after 5 s, ${rss1} KiB after $((seconds + 5)) s"
echo "scrape: $(awk -v d="$((end - start))" 'BEGIN {printf "%.2f", d / 200 / 1e6}') ms each (curl's wall time), $(wc -c <"$work/metrics.txt") bytes, monitor CPU $(awk -v t="$((s1 - s0))" -v hz="$tck" 'BEGIN {printf "%.2f", 1000 * t / hz / 200}') ms each"
echo "scrape, compressed: $(awk -v d="$((endz - startz))" 'BEGIN {printf "%.2f", d / 200 / 1e6}') ms each, $(cat "$work/gzsize.txt") bytes, monitor CPU $(awk -v t="$((s2 - s1))" -v hz="$tck" 'BEGIN {printf "%.2f", 1000 * t / hz / 200}') ms each"

echo "the wall: $(cat "$work/wallgz.txt") bytes as a browser gets it (gzip), $(wc -c <"$work/wall-plain.html") plain; $(awk -v d="$((walle - walls))" 'BEGIN {printf "%.2f", d / 100 / 1e6}') ms each (curl's wall time), monitor CPU $(awk -v t="$((s3 - s2))" -v hz="$tck" 'BEGIN {printf "%.2f", 1000 * t / hz / 100}') ms each; a poll of /tiles $(wc -c <"$work/tiles.html") bytes"
echo "with 10 browsers showing the wall:"
intervals "$browsers_from" "$browsers_to"
echo "monitor CPU with 10 browsers: $(awk -v t="$((b1 - b0))" -v hz="$tck" -v s="$seconds" 'BEGIN {printf "%.2f", 100 * t / hz / s}')% of one core"

echo "part 2: 2 boards back to back until 10^5 detections each"
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
wait 2>/dev/null || true
pids=()
ports=
board 101 --flicker 0:2 --flicker 1:3
board 102 --flicker 5:2 --flicker 40:3
port=$(free_port)
GLIMTRACE_PORTS=$ports "$cli" monitor --quiet --interval 0 --listen ":$port" \
  --log "$work/faults2.csv" 2>"$work/monitor2.err" &
monitor=$!
pids+=("$monitor")
fewest() {
  curl -s "http://127.0.0.1:$port/metrics" |
    awk '/^glimtrace_detections_total/ {n++; if (min == "" || $2 < min) min = $2} END {print (n == 2 ? int(min) : 0)}'
}
started=$(date +%s)
until [ "$(fewest)" -ge 10000 ]; do sleep 1; done
rss10k=$(rss_kib "$monitor")
until [ "$(fewest)" -ge 100000 ]; do sleep 2; done
rss100k=$(rss_kib "$monitor")
echo "resident memory: ${rss10k} KiB at 10^4 detections a board, ${rss100k} KiB at 10^5 ($(($(date +%s) - started)) s)"
echo "fault log rows written: $(($(wc -l <"$work/faults2.csv") - 1))"
