#!/usr/bin/env bash
# Debian's hardening in the package's programs: lintian, pedantic and with its informational
# tags, names no hardening tag; each program has read-only relocations, immediate binding and the
# stack protector by its own ELF headers; every compile command of the build carries the
# fortified functions, and they show as checked (_chk) calls in the programs.
# Usage: check-hardening.sh DEB BUILD_DIR
set -euo pipefail
deb=$1 build=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

report=$(lintian --pedantic --display-info --fail-on none "$deb") || { echo "FAIL: lintian did not run"; exit 1; }
tags=$(grep -E '^[EWIPX]: [^ ]+: hardening-' <<<"$report" || true)
[ -z "$tags" ] || fail "lintian reports hardening tags:"$'\n'"$tags"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
checked=0
for p in glimtrace glimtrace-cli glimtrace-board-sim; do
  bin=$tree/usr/bin/$p
  [ -f "$bin" ] || { fail "the package lacks /usr/bin/$p"; continue; }
  headers=$(readelf -lW "$bin")
  dynamic=$(readelf -dsW "$bin")
  grep -q GNU_RELRO <<<"$headers" || fail "$p: no read-only relocations (relro)"
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$p: not bound immediately (bindnow)"
  grep -q '__stack_chk_fail' <<<"$dynamic" || fail "$p: no stack protector"
  if grep -q '__[a-z_]*_chk@' <<<"$dynamic"; then checked=$((checked + 1)); fi
done
[ "$checked" -gt 0 ] || fail "no program calls a fortified (_chk) function"

# A program whose calls were all proven safe at compile time has no _chk call to show, so the
# fortification is also checked where it is asked for: on every compile command.
commands=$(grep '"command":' "$build/compile_commands.json" || true)
[ -n "$commands" ] || fail "no compile commands in $build/compile_commands.json"
unfortified=$(grep -v -- '-D_FORTIFY_SOURCE=' <<<"$commands" | head -n 3 || true)
[ -z "$unfortified" ] || fail "compiled without _FORTIFY_SOURCE:"$'\n'"$unfortified"

[ "$failures" -eq 0 ] || exit 1
echo "package $deb: hardened as Debian builds are (lintian --pedantic shows no hardening tag)"
