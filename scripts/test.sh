#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test.
#
# Run as root (as CI does), it installs as root and then builds and tests as an ordinary user,
# glimtrace-test, made if missing: root passes the permission and exclusive-open checks that
# users meet, and would hide their faults. Only installing the Debian package stays root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --vm-kernel
scripts/check-format.sh
scripts/check-includes.sh

jobs=${GLIMTRACE_JOBS:-2}
as_user=()
user=
if [ "$(id -u)" -eq 0 ]; then
  user=glimtrace-test
  id -u "$user" >/dev/null 2>&1 || useradd --system --create-home --shell /bin/bash "$user"
  as_user=(runuser -u "$user" -- env HOME="$(getent passwd "$user" | cut -d: -f6)")
  # A checkout the user cannot reach or read (under /root, or a 0700 temporary folder, say) is
  # tested from a copy the user owns. Asked by absolute path: CMake and the tests name the
  # checkout so, and need every folder above it to let the user through, not only the folder
  # this script stands in.
  src=$PWD
  if ! "${as_user[@]}" test -r "$src/CMakeLists.txt" -a -x "$src" ||
    [ -n "$("${as_user[@]}" find "$src" -path "$src/.git" -prune -o ! -readable -print -quit 2>&1)" ]; then
    copy=/var/tmp/glimtrace-test-src
    rm -rf "$copy"
    mkdir -p "$copy"
    git ls-files -z | xargs -0 cp --parents -t "$copy"
    chown -R "$user": "$copy"
    cd "$copy"
    echo "test: testing a copy of the checkout in $copy, readable by $user"
  fi
fi

# Makes an empty build folder that the tests' user owns.
fresh() {
  rm -rf "$1"
  mkdir "$1"
  [ -z "$user" ] || chown "$user": "$1"
}

fresh build
"${as_user[@]}" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
"${as_user[@]}" cmake --build build -j "$jobs"

# The same suite is run again below under AddressSanitizer and UndefinedBehaviorSanitizer, leaks
# included (tests/lsan.supp lists third-party libraries' own). Packaging is checked on the first
# build only; the sanitizer build leaves out the programs only the Windows tests and the
# real-driver suite use. It compiles while the first build's suite runs: those tests mostly wait
# on boards and clocks, and pass on a loaded machine as they do idle. The real-driver guests
# (label vm) do not share the cores: they run once it is built.
fresh build-asan
"${as_user[@]}" cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLIMTRACE_SANITIZE=ON \
  -DGLIMTRACE_BENCHMARKS=OFF -DGLIMTRACE_WINE_DRIVERS=OFF -DGLIMTRACE_VM_TESTS=OFF >/dev/null
# In the background in a process group of its own, ended whole if this script ends first: ending
# cmake alone would leave ninja compiling on (a failed first suite, a signal).
setsid "${as_user[@]}" cmake --build build-asan -j "$jobs" >build/asan-build.log 2>&1 &
background=$!
trap 'kill -- "-$background" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"${as_user[@]}" ctest --test-dir build --output-on-failure -j "$jobs" -LE "root|vm"
if ! wait "$background"; then
  cat build/asan-build.log
  echo "test: the sanitizer build failed" >&2
  exit 1
fi
"${as_user[@]}" ctest --test-dir build --output-on-failure -j "$jobs" -L vm -LE root
if [ "$(id -u)" -eq 0 ]; then
  # The package the user's run built is the one installed; rebuilding it as root would leave
  # files in the build folder that the user could not replace.
  ctest --test-dir build --output-on-failure -L root --fixture-exclude-setup glimtrace_deb
fi

# The Windows programs, cross-built while the sanitizer suite runs, then tested under Wine
# against the same simulated board with the machine to themselves.
fresh build-win
setsid "${as_user[@]}" scripts/test-windows.sh --build-only build >build/win-build.log 2>&1 &
background=$!
"${as_user[@]}" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE "packaging|vm"
if ! wait "$background"; then
  cat build/win-build.log
  echo "test: the Windows build failed" >&2
  exit 1
fi
trap - EXIT
"${as_user[@]}" scripts/test-windows.sh --tests-only build
