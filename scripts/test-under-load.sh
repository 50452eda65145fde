#!/usr/bin/env bash
# The suites again, several times in a row, while two spinning shells keep both cores busy: the
# tests must wait for what happens, not for a time that a loaded machine may not keep.
# Run after scripts/test.sh, as the user the tests ran as (glimtrace-test when it ran as root).
#
#   scripts/test-under-load.sh [runs]        (default 5; the Windows suite too if build-win exists)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

spinners=()
stop() { for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop EXIT
for _ in 1 2; do
  sh -c 'while :; do :; done' &
  spinners+=($!)
done

for run in $(seq "$runs"); do
  echo "== run $run of $runs"
  ctest --test-dir build -j 2 -LE root --output-on-failure
  if [ -f build-win/CTestTestfile.cmake ]; then
    ctest --test-dir build-win -j 2 --output-on-failure
  fi
done
echo "all $runs runs passed under load"
