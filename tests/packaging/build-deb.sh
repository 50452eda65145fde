#!/usr/bin/env bash
# Builds the Debian package from the build tree into its own folder, replacing any older one.
# Usage: build-deb.sh BUILD_DIR PACKAGE_DIR EXPECTED_DEB
set -euo pipefail
build=$1 pkgdir=$2 deb=$3
rm -rf "$pkgdir"
mkdir -p "$pkgdir"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$pkgdir"
[ -f "$deb" ] || { echo "FAIL: cpack did not write $deb; it wrote:"; ls -l "$pkgdir"; exit 1; }
echo "built $deb"
