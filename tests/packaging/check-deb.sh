#!/usr/bin/env bash
# Checks the Debian package's file list and control fields.
# Usage: check-deb.sh DEB EXPECTED_FILES VERSION ARCH
set -euo pipefail
deb=$1 manifest=$2 version=$3 arch=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Regular files in the package, as paths under /usr.
listed=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $NF}' | sed 's#^\./usr/##' | sort)
while read -r f; do
  [ -n "$f" ] || continue
  grep -qxF "$f" <<<"$listed" || fail "the package lacks /usr/$f"
done <"$manifest"
# Nothing outside /usr, and none of the build's helpers or libraries.
stray=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v -e '^\./$' -e '^\./usr/' || true)
[ -z "$stray" ] || fail "files outside /usr: $stray"
extra=$(grep -vxF -f "$manifest" <<<"$listed" || true)
[ -z "$extra" ] || fail "files nobody asked for: $extra"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = glimtrace ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
grep -q "48" <<<"$(field Description)" || fail "the description does not say what the program does"
# shlibdeps found the libraries the programs link; the platform plug-ins and the windows'
# fallback font are named by hand.
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for d in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins fonts-dejavu-extra; do
  grep -qxF "$d" <<<"$names" || fail "Depends lacks $d: $depends"
done

# No address in the package's metadata points at a placeholder domain.
if dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards './usr/share/metainfo/*' | grep -q '\.example'; then
  fail "the metainfo names an .example address"
fi
[ -z "$(field Homepage)" ] || grep -qv '\.example' <<<"$(field Homepage)" || fail "Homepage: $(field Homepage)"

# What a user of the package reads: the licence, the users' README, the menu entry and the metainfo.
member() { dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/$1"; }
copyright=$(member share/doc/glimtrace/copyright)
grep -qx 'License: Expat' <<<"$copyright" || fail "the copyright file does not say License: Expat"
grep -q 'Permission is hereby granted, free of charge' <<<"$copyright" ||
  fail "the copyright file lacks the licence's text"
! grep -qi 'all rights reserved' <<<"$copyright" || fail "the copyright file reserves all rights"
readme=$(member share/doc/glimtrace/README.md)
grep -q 'glimtrace-board-sim' <<<"$readme" || fail "the README does not say how to try it"
! grep -Eq '(scripts|build)/' <<<"$readme" || fail "the README points package users at scripts/ or build/"
desktop=$(member share/applications/org.kestrola.Glimtrace.desktop)
grep -qx 'Name=Glimtrace' <<<"$desktop" || fail "the desktop entry is not named Glimtrace"
grep -q '^GenericName=.' <<<"$desktop" || fail "the desktop entry has no GenericName"
grep -qx 'Comment=Kestrola Demonstration, Error detection over USB' <<<"$desktop" ||
  fail "the desktop entry's Comment is not the program's title"
grep -q '<project_license>MIT</project_license>' <<<"$(member share/metainfo/org.kestrola.Glimtrace.metainfo.xml)" ||
  fail "the metainfo's project_license is not MIT"

[ "$failures" -eq 0 ] || exit 1
echo "package $deb: file list, control fields and what users read as expected"
