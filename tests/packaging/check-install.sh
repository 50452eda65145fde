#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks what landed there.
# Usage: check-install.sh BUILD_DIR EXPECTED_FILES APP_ID VERSION
set -euo pipefail
build=$1 manifest=$2 id=$3 version=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

while read -r f; do
  [ -n "$f" ] || continue
  [ -s "$prefix/$f" ] || fail "missing or empty: $f"
  case $f in bin/*) [ -x "$prefix/$f" ] || fail "not executable: $f" ;; esac
done <"$manifest"

# One menu entry only: a second desktop file would show the program twice.
entries=$(find "$prefix/share/applications" -name '*.desktop' 2>/dev/null | sort)
[ "$entries" = "$prefix/share/applications/$id.desktop" ] ||
  fail "expected only $id.desktop under share/applications, found: ${entries:-nothing}"

# The desktop entry must name an installed program and an installed icon.
desktop=$prefix/share/applications/$id.desktop
if [ -f "$desktop" ]; then
  exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$prefix/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not an installed program"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -n "$(find "$prefix/share/icons/hicolor" -name "$icon.png" -o -name "$icon.svg")" ] ||
    fail "Icon=$icon is not an installed icon"
fi

# Each PNG has the size of the folder it is in (width and height from the IHDR chunk).
for png in "$prefix"/share/icons/hicolor/*x*/apps/"$id".png; do
  [ -f "$png" ] || continue
  want=$(basename "$(dirname "$(dirname "$png")")")
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { fail "not a PNG: $png"; continue; }
  w=$(od -An -j16 -N4 -tu1 "$png" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  h=$(od -An -j20 -N4 -tu1 "$png" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  [ "${w}x${h}" = "$want" ] || fail "$png is ${w}x${h}, not $want"
done

# The metainfo launches this desktop entry and carries the project's version.
meta=$prefix/share/metainfo/$id.metainfo.xml
if [ -f "$meta" ]; then
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" ||
    fail "the metainfo does not launch $id.desktop"
  grep -q "<release version=\"$version\"" "$meta" || fail "the metainfo has no release $version"
fi

# The installed programs run from the prefix.
for p in glimtrace-cli glimtrace-board-sim; do
  [ -x "$prefix/bin/$p" ] || continue
  out=$("$prefix/bin/$p" --version | head -n 1) || fail "$p --version failed"
  [ "$out" = "$p $version" ] || fail "$p --version printed '$out'"
done

[ "$failures" -eq 0 ] || exit 1
echo "install into a temporary prefix: $(wc -l <"$manifest") files checked"
