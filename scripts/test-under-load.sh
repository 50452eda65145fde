#!/usr/bin/env bash
# The test command's suites again, several times in a row, while a neighbour builds the project
# from scratch beside them (two compilers at a time, no compiler cache, over and over): the tests
# must wait for what happens and allow what the program's rules allow, not a time or one timing's
# bytes that a loaded machine does not keep.
# Run after scripts/test.sh, as the user the tests ran as (glimtrace-test when it ran as root). Each
# run plays every suite that test.sh built: build/ (less the root-only cases), build-asan/ (the
# sanitizers) and build-win/ (Glimtrace.exe and the Windows tools under Wine).
#
#   scripts/test-under-load.sh [runs]        (default 5)
# GLIMTRACE_TESTS, a ctest regular expression, plays only the tests it names in each folder.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
jobs=${GLIMTRACE_JOBS:-2}
only=(-R "${GLIMTRACE_TESTS:-.}")

# The neighbour: a build of its own in build-load/, from scratch each round, in a process group of
# its own so that it ends with this script; so does the suite under way.
mkdir -p build-load
neighbour=
child=
stop() {
  [ -z "$child" ] || kill "$child" 2>/dev/null || true
  if [ -n "$neighbour" ]; then
    kill -- "-$neighbour" 2>/dev/null || true
    wait "$neighbour" 2>/dev/null || true
  fi
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
setsid bash -c '
  export CCACHE_DISABLE=1
  cmake -S . -B build-load -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMTRACE_BENCHMARKS=OFF \
    >build-load/neighbour.log 2>&1 || exit 1
  while :; do
    cmake --build build-load --clean-first -j "$0" >>build-load/neighbour.log 2>&1 || sleep 1
  done' "$jobs" &
neighbour=$!
sleep 5
if ! kill -0 "$neighbour" 2>/dev/null; then
  echo "test-under-load: the neighbour's build did not start (build-load/neighbour.log):" >&2
  tail -n 20 build-load/neighbour.log >&2 || true
  exit 1
fi

# A suite, in the background so that a signal to this script ends it at once.
suite() {
  "$@" &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=
  return "$status"
}

passed=0
for run in $(seq "$runs"); do
  echo "== run $run of $runs (the neighbour is building: build-load/neighbour.log)"
  ok=1
  suite ctest --test-dir build -j "$jobs" -LE root "${only[@]}" --output-on-failure || ok=0
  if [ -f build-asan/CTestTestfile.cmake ]; then
    suite env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
      ctest --test-dir build-asan -j "$jobs" -LE "packaging|vm" "${only[@]}" --output-on-failure || ok=0
  fi
  if [ -f build-win/CTestTestfile.cmake ]; then
    suite ctest --test-dir build-win -j "$jobs" "${only[@]}" --output-on-failure || ok=0
  fi
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1))
    echo "== run $run passed"
  else
    echo "== run $run FAILED"
  fi
done
echo "$passed of $runs runs passed under load"
[ "$passed" = "$runs" ]
