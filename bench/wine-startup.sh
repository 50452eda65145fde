#!/usr/bin/env bash
# Glimtrace.exe's start-up under Wine: from starting the program to its main window on the
# screen, on a virtual X screen, with no board (the search at start finds nothing), the Wine
# server already running. Two builds are timed in the same run, turn about, so that the machine's
# load weighs on both alike.
#   bench/wine-startup.sh [RUNS [OTHER.exe...]]   after scripts/test-windows.sh (build-win/);
#                                                 OTHER.exe: other builds to compare with
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
programs=("$PWD/build-win/win/Glimtrace.exe")
for other in "${@:2}"; do programs+=("$(realpath "$other")"); done
prefix=$PWD/build-win/wine-prefix-dpi
ports=$PWD/build-win/wine-ports-dpi
. scripts/workdir.sh wine-startup

tests/common/wine-prefix.sh start "$prefix" "$ports"
tests/win/wine-ui-setup.sh "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WAYLAND_DISPLAY=
. scripts/xvfb.sh
xvfb_start "$work" || { [ -z "${xvfb_pid:-}" ] || pids+=("$xvfb_pid"); exit 1; }
pids+=("$xvfb_pid")
trap 'wineserver -k 2>/dev/null || true; cleanup' EXIT
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
# The server (kept by wine-prefix.sh, ended by the setup) and the desktop stay up between runs.
wineserver -p || true
wine cmd /c exit </dev/null >/dev/null 2>&1
caption='^Kestrola Demonstration, LED Error Detection over USB$'

for _ in $(seq "$runs"); do
  for i in "${!programs[@]}"; do
    start=$(date +%s%N)
    wine "${programs[$i]}" >/dev/null 2>&1 &
    until xdotool search --onlyvisible --name "$caption" >/dev/null 2>&1; do sleep 0.01; done
    echo "$i $((($(date +%s%N) - start) / 1000000))" | tee -a "$work/times" >&2
    # Closed as a user does, by "Exit the application" (24,312 161x33 in the client area; Wine
    # draws the frame, whose borders are what the window has beyond the client's 623x401).
    eval "$(xdotool search --onlyvisible --name "$caption" getwindowgeometry --shell)"
    border=$(((WIDTH - 623) / 2))
    xdotool mousemove $((X + border + 104)) $((Y + HEIGHT - 401 - border + 328)) click 1
    wait $!
  done
done
# The least is the figure the machine's load disturbs least; the median is the typical one.
for i in "${!programs[@]}"; do
  awk -v i="$i" '$1 == i {print $2}' "$work/times" | sort -n | awk -v p="${programs[$i]}" \
    '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2;
      printf "%s: least %d ms, median %d ms over %d starts\n", p, a[1], m, NR}'
done
