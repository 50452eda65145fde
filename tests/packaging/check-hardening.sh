#!/usr/bin/env bash
# Debian's hardening in the package's programs: lintian, pedantic and with its informational
# tags, names no hardening tag (no fortified functions, no read-only relocations, no immediate
# binding, no position independence); and each program carries immediate binding and read-only
# relocations, and calls fortified functions, by its own ELF headers.
# Usage: check-hardening.sh DEB
set -euo pipefail
deb=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

report=$(lintian --pedantic --display-info --fail-on none "$deb") || { echo "FAIL: lintian did not run"; exit 1; }
tags=$(grep -E '^[EWIPX]: [^ ]+: hardening-' <<<"$report" || true)
[ -z "$tags" ] || fail "lintian reports hardening tags:"$'\n'"$tags"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
for p in glimtrace glimtrace-cli glimtrace-board-sim; do
  bin=$tree/usr/bin/$p
  [ -f "$bin" ] || { fail "the package lacks /usr/bin/$p"; continue; }
  headers=$(readelf -lW "$bin")
  dynamic=$(readelf -dsW "$bin")
  grep -q GNU_RELRO <<<"$headers" || fail "$p: no read-only relocations (relro)"
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$p: not bound immediately (bindnow)"
  grep -q '__[a-z_]*_chk' <<<"$dynamic" || fail "$p: calls no fortified function"
  grep -q '__stack_chk_fail' <<<"$dynamic" || fail "$p: no stack protector"
done

[ "$failures" -eq 0 ] || exit 1
echo "package $deb: hardened as Debian builds are (lintian --pedantic shows no hardening tag)"
