#!/usr/bin/env bash
# The status exchange's latency on Linux and under Wine, in the same run against one simulated
# board that answers each request after a fixed delay: what is measured is the time beyond it.
#   bench/wine-latency.sh [EXCHANGES]    after scripts/test-windows.sh (build/ and build-win/)
set -euo pipefail
cd "$(dirname "$0")/.."
exchanges=${1:-200}
delay_ms=20
prefix=$PWD/build-win/wine-prefix
ports=$PWD/build-win/wine-ports
. scripts/workdir.sh wine-latency

export WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY=
tests/common/wine-prefix.sh start "$prefix" "$ports"
trap 'tests/common/wine-prefix.sh stop "$prefix" "$ports"; cleanup' EXIT

rm -f "$ports/port1"
build/sim/glimtrace-board-sim --delay "$delay_ms" --link "$ports/port1" >"$work/sim.txt" &
pids+=($!)
until [ -s "$work/sim.txt" ]; do sleep 0.05; done

printf 'Linux: '
build/bench/exchange_latency "$ports/port1" "$delay_ms" "$exchanges"
printf 'Wine:  '
wine build-win/bench/exchange_latency.exe '\\.\COM1' "$delay_ms" "$exchanges" | tr -d '\r'
