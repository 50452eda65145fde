#!/usr/bin/env bash
# The manual pages format without warnings and document exactly the options that --help lists.
# Usage: check-manpages.sh MAN_DIR PROGRAM...
set -euo pipefail
mandir=$1
shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for page in "$mandir"/*.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page"
  [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
done

for program in "$@"; do
  name=$(basename "$program")
  page=$mandir/$name.1
  [ -f "$page" ] || { fail "no manual page for $name"; continue; }
  help=$("$program" --help) || { fail "$name --help failed"; continue; }
  # Long options, also those after a short form ("  -h, --help").
  in_help=$(grep -oE '^ +(-[a-z], )?--[a-z][a-z-]*' <<<"$help" | sed -E 's/^ +(-[a-z], )?//' | sort -u)
  # Options as the page's option list names them: a .TP paragraph's first long option.
  in_page=$(grep -A1 '^\.TP' "$page" | grep -oE '^\.B[IR]? (\\-[a-z] ", " )?\\-\\-[a-z\\-]*' |
    sed -E 's/^\.B[IR]? (\\-[a-z] ", " )?//; s/\\-/-/g' | sort -u)
  [ -n "$in_help" ] || fail "$name --help lists no options"
  diff_out=$(diff <(echo "$in_help") <(echo "$in_page")) ||
    fail "$name: the options in --help (<) and in $name.1 (>) differ:
$diff_out"
  version=$("$program" --version | head -n 1 | awk '{print $NF}')
  grep -q "^\.TH .*\"glimtrace $version\"" "$page" || fail "$name.1 does not carry version $version"
done

[ "$failures" -eq 0 ] || exit 1
echo "manual pages: formatted cleanly, options match --help"
