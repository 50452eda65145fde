#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and demonstrate Glimtrace.
# Runs apt-get only when a package is missing; needs root for that (or sudo).
#   install-deps.sh                everything: the demo's sets and the full set below
#   install-deps.sh --demo         only what the window, glimtrace-cli and the simulator need to
#                                  build and run
#   install-deps.sh --screenshots  that and the virtual screen that renders the windows to pictures
#   install-deps.sh --vm-kernel    everything (the test command's), and Debian's current kernel
#                                  package kept in /var/cache/glimtrace-vm, readable by all, for
#                                  the real-driver tests' guest (tests/vm/). Only downloaded,
#                                  never installed; as root only (an ordinary user's tests
#                                  download it themselves).
set -euo pipefail
cd "$(dirname "$0")/.."
vm_kernel=false

demo_packages=(
  cmake g++ ninja-build pkg-config
  qt6-base-dev qt6-svg-dev
  # DejaVu Sans Condensed, the windows' font where "MS Sans Serif" is missing (core has no
  # condensed faces).
  fonts-dejavu-core fonts-dejavu-extra
)
screenshot_packages=(xvfb xdotool imagemagick)

# The full set: the tests, the benchmarks, the packages and the Windows build.
packages=(
  libbenchmark-dev
  dpkg-dev desktop-file-utils appstream groff-base lintian
  # Renders the board picture (SVG) as a viewer would, to check it against the window.
  librsvg2-bin
  clang-format
  # scripts/check-includes.sh, which keeps the layers' includes.
  python3
  # The window's table of cases reads the Qt window as a screen reader does: a private D-Bus
  # session, the accessibility bus and Python's AT-SPI client.
  dbus-daemon dbus-bin at-spi2-core python3-pyatspi
  # The Windows build and its tests under Wine (amd64 Wine is wine64 behind the wine launcher).
  g++-mingw-w64-x86-64-posix wine wine64 doctest-dev
  # Glimtrace.exe's font under Wine ("MS Sans Serif"), its installer and its ZIP.
  fonts-wine nsis zip unzip
  # The real-driver tests: a QEMU guest on Debian's kernel with a busybox initramfs.
  qemu-system-x86 busybox-static cpio
  # glimtrace-cli monitor's web server (civetweb, zlib) and metrics (prometheus-cpp's registry),
  # and the real Prometheus the tests scrape them with and check the alerting rules with
  # (promtool).
  prometheus-cpp-dev libcivetweb-dev zlib1g-dev prometheus
  # The board wall in a real browser: headless Chromium driven by chromedriver through Selenium,
  # and xmllint for its pictures.
  chromium chromium-driver python3-selenium libxml2-utils
  # systemd-analyze verify, for the monitor's service unit.
  systemd
)

case "${1:-}" in
  --demo) wanted=("${demo_packages[@]}") ;;
  --screenshots) wanted=("${demo_packages[@]}" "${screenshot_packages[@]}") ;;
  "" | --vm-kernel)
    wanted=("${demo_packages[@]}" "${screenshot_packages[@]}" "${packages[@]}")
    [ "${1:-}" != --vm-kernel ] || vm_kernel=true
    ;;
  *) echo "usage: install-deps.sh [--demo|--screenshots|--vm-kernel]" >&2; exit 64 ;;
esac

fetch_vm_kernel() {
  if $vm_kernel && [ "$(id -u)" -eq 0 ]; then
    install -d -m 755 /var/cache/glimtrace-vm
    tests/vm/fetch-kernel.sh /var/cache/glimtrace-vm >/dev/null ||
      echo "install-deps: could not fetch the guest's kernel; the real-driver tests will try" >&2
  fi
}

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  fetch_vm_kernel
  exit 0
fi

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fetch_vm_kernel
