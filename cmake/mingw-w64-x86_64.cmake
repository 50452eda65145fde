# Cross-builds the Windows programs with Debian's MinGW-w64 (posix-threads variant, for
# std::thread) and runs what ctest starts under Wine.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GLIMTRACE_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${GLIMTRACE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GLIMTRACE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${GLIMTRACE_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GLIMTRACE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with no DLL beyond the system's: libgcc, libstdc++ and winpthread go inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(GLIMTRACE_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${GLIMTRACE_WINE})
