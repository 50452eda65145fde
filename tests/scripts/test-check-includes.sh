#!/usr/bin/env bash
# scripts/check-includes.sh judged on copies of the source folders, one include line added in each
# case: the tree as it is passes; an include up the layers, or one that closes a cycle of modules
# (also one through the modules of a cycle the script already knows), fails, named by its file
# and line.
# Usage: test-check-includes.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect STATUS FILE LINE WORDS: a copy with LINE appended to FILE ("" for none) must end with
# STATUS, and say WORDS on standard error.
expect() {
  local want=$1 file=$2 line=$3 words=$4
  local tree=$work/tree
  rm -rf "$tree"
  mkdir -p "$tree"
  cp -r "$src/scripts" "$tree/"
  for folder in board sim record diagram form tools ui win; do
    [ -d "$src/$folder" ] && cp -r "$src/$folder" "$tree/"
  done
  [ -n "$file" ] && printf '%s\n' "$line" >>"$tree/$file"
  local err got
  err=$("$tree/scripts/check-includes.sh" 2>&1 >/dev/null)
  got=$?
  if [[ $got -ne $want || $err != *"$words"* ]]; then
    echo "FAIL: ${file:-the tree as it is} + '$line': status $got (want $want), said:"
    echo "$err"
    failures=$((failures + 1))
  fi
}

expect 0 "" "" ""
expect 1 board/comport.h '#include "diagramcanvas.h"' \
  "board/comport.h:$(($(wc -l <"$src/board/comport.h") + 1)): includes diagramcanvas.h: board/ may not include from diagram/"
expect 1 board/replyledger.h '#include "boardlink.h"' "includes boardlink.h: a cycle in board/"
# boardlink -> replyledger -> boardlinktext -> boardlink, round three modules.
expect 1 board/replyledger.cpp '#include "boardlinktext.h"' \
  "board/replyledger.cpp:$(($(wc -l <"$src/board/replyledger.cpp") + 1)): includes boardlinktext.h: a cycle in board/"
expect 1 tools/logfile.cpp '#include "rack.h"' "includes rack.h: a cycle in tools/"
# leddimmer <-> mainformaccessible is a known cycle: a third module joining it is a new one.
expect 1 ui/plugwatch.cpp '#include "leddimmer.h"' \
  "ui/plugwatch.cpp:$(($(wc -l <"$src/ui/plugwatch.cpp") + 1)): includes leddimmer.h: a cycle in ui/"

if [[ $failures -gt 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
