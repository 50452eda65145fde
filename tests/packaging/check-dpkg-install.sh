#!/usr/bin/env bash
# Installs the package with dpkg on this machine, runs the installed programs, removes it.
# Usage: check-dpkg-install.sh DEB VERSION
set -euo pipefail
deb=$1 version=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the package needs root; the package's contents are checked elsewhere"
  exit 0
fi
if dpkg-query -W -f='${Status}' glimtrace 2>/dev/null | grep -q "ok installed"; then
  echo "FAIL: glimtrace is already installed here; remove it (dpkg -r glimtrace) so this test does not replace it"
  exit 1
fi
trap 'dpkg -r glimtrace >/dev/null 2>&1 || true' EXIT
# dpkg -i refuses when a dependency is missing: that is a real failure.
dpkg -i "$deb"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for p in glimtrace-cli glimtrace-board-sim; do
  out=$("/usr/bin/$p" --version | head -n 1) || fail "/usr/bin/$p --version failed"
  [ "$out" = "$p $version" ] || fail "/usr/bin/$p --version printed '$out'"
done
missing=$(ldd /usr/bin/glimtrace | grep 'not found' || true)
[ -z "$missing" ] || fail "/usr/bin/glimtrace lacks libraries: $missing"
dpkg -r glimtrace >/dev/null
[ ! -e /usr/bin/glimtrace-cli ] || fail "dpkg -r left /usr/bin/glimtrace-cli behind"

[ "$failures" -eq 0 ] || exit 1
echo "dpkg -i, the installed glimtrace-cli --version, dpkg -r: all worked"
