#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and demonstrate Glimtrace.
# Runs apt-get only when a package is missing; needs root for that (or sudo).
set -euo pipefail

packages=(
  cmake g++ ninja-build pkg-config
  qt6-base-dev libbenchmark-dev
  fonts-dejavu-core
  xvfb xdotool imagemagick
  qt6-svg-dev dpkg-dev desktop-file-utils appstream groff-base lintian
  # Renders the board picture (SVG) as a viewer would, to check it against the window.
  librsvg2-bin
  clang-format
  # The Windows build and its tests under Wine (amd64 Wine is wine64 behind the wine launcher).
  g++-mingw-w64-x86-64-posix wine wine64 doctest-dev
  # Glimtrace.exe's font under Wine ("MS Sans Serif"), its installer and its ZIP.
  fonts-wine nsis zip unzip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
