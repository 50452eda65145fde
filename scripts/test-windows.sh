#!/usr/bin/env bash
# The Windows build (cross-compiled with MinGW-w64) and its tests under Wine. Runs after the
# Linux build, whose wine_lab and simulated board drive the Windows programs.
#   scripts/test-windows.sh [--build-only | --tests-only] [LINUX_BUILD_FOLDER]    (default: build)
# --build-only builds and checks the programs, --tests-only then runs the tests under Wine: the
# test command builds while the sanitizer suite runs, and tests once the machine is its own.
set -euo pipefail
cd "$(dirname "$0")/.."

step=all
case ${1:-} in
--build-only | --tests-only)
  step=${1#--}
  shift
  ;;
esac
host=$(realpath "${1:-build}")
jobs=${GLIMTRACE_JOBS:-2}
started=$(date +%s)

if [ "$step" = tests-only ]; then
  ctest --test-dir build-win --output-on-failure -j "$jobs"
  echo "Windows tests: $(($(date +%s) - started)) s"
  exit 0
fi

# From scratch; a folder made for us (by scripts/test.sh, for the user it tests as) is emptied.
if [ -d build-win ] && [ -O build-win ]; then
  find build-win -mindepth 1 -delete
else
  rm -rf build-win
  mkdir build-win
fi
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DGLIMTRACE_HOST_BUILD="$host"
cmake --build build-win -j "$jobs"

# The programs must start on a bare Windows: no DLL of the compiler's (libstdc++, libgcc,
# winpthread) may be needed.
for exe in build-win/tools/glimtrace-cli.exe build-win/tests/board/win/test_board_win.exe build-win/win/Glimtrace.exe; do
  if x86_64-w64-mingw32-objdump -p "$exe" | grep -i "DLL Name" | grep -Eiv \
    "KERNEL32|msvcrt|ADVAPI32|SETUPAPI|USER32|GDI32|COMCTL32|COMDLG32|api-ms-win" ; then
    echo "test-windows: $exe needs a DLL that Windows does not have" >&2
    exit 1
  fi
done

# Glimtrace.exe is the program a Windows user downloads and runs: under 1 MB.
size=$(stat -c %s build-win/win/Glimtrace.exe)
if [ "$size" -ge 1048576 ]; then
  echo "test-windows: Glimtrace.exe is $size bytes, not under 1 MB" >&2
  exit 1
fi

[ "$step" = build-only ] && exit 0
ctest --test-dir build-win --output-on-failure -j "$jobs"
echo "Windows build and tests: $(($(date +%s) - started)) s"
