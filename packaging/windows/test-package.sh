#!/usr/bin/env bash
# The Windows package's checks (ctest in the cross build).
#   test-package.sh zip ZIP STAGE          the ZIP holds exactly the staged files, unchanged; the
#                                          README and the licence are text with CR LF line ends,
#                                          the licence the repository's; the program and the
#                                          installer carry the one copyright line
#   test-package.sh installer SETUP STAGE  under Wine: a silent install puts the files, the
#                                          Start-menu entry and the uninstaller's registration
#                                          (with the publisher) in place; the silent uninstaller
#                                          removes them all
#   test-package.sh upgrade SETUP STAGE    under Wine, with an older version's installer from the
#                                          same script: an upgrade over it goes to its folder;
#                                          given another folder, it uninstalls it first; either
#                                          way one copy, one uninstall entry, one Start-menu
#                                          entry; the uninstaller refuses (status 2, nothing
#                                          removed) while Glimtrace.exe or glimtrace-cli.exe
#                                          runs, then removes all
# STAGE is the folder of files the package is made from (Glimtrace-<version>).
set -euo pipefail
mode=$1
package=$2
stage=$3
files=(Glimtrace.exe glimtrace-cli.exe README.txt LICENSE.txt glimtrace.ico)
fail() {
  echo "test-package: $*" >&2
  exit 1
}

case "$mode" in
zip)
  top=$(basename "$stage")
  expected=$(printf '%s\n' "$top/" "${files[@]/#/$top/}" | sort)
  # unzip -l: a header of three lines and a footer of two; the name is the fourth column.
  listed=$(unzip -l "$package" | sed '1,3d' | head -n -2 | awk '{print $4}' | sort)
  [ "$listed" = "$expected" ] || fail "the ZIP holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"
  for f in "${files[@]}"; do
    unzip -p "$package" "$top/$f" | cmp -s - "$stage/$f" || fail "$f in the ZIP differs from the build's"
  done
  # Every line of the two texts ends in CR LF, as Notepad wants them.
  for f in README.txt LICENSE.txt; do
    [ -s "$stage/$f" ] || fail "$f is empty"
    bare=$(unzip -p "$package" "$top/$f" | grep -c $'[^\r]$\|^$' || true)
    [ "$bare" = 0 ] || fail "$f has $bare lines without CR LF"
  done
  unzip -p "$package" "$top/LICENSE.txt" | tr -d '\r' | cmp -s - "${GLIMTRACE_LICENSE:?}" ||
    fail "LICENSE.txt is not the repository's LICENSE"
  readme=$(unzip -p "$package" "$top/README.txt" | tr -d '\r')
  for topic in "Glimtrace.exe" "COM port" "Device Manager" "glimtrace-cli.exe" "$(basename "$stage" | sed 's/^Glimtrace-//')"; do
    grep -qF "$topic" <<<"$readme" || fail "README.txt does not mention $topic"
  done
  # One copyright line: in the program's version information and in the installer's.
  for exe in "$stage/Glimtrace.exe" "${GLIMTRACE_SETUP:?}"; do
    strings -el "$exe" | grep -qxF "${GLIMTRACE_COPYRIGHT:?}" ||
      fail "$(basename "$exe") does not carry \"$GLIMTRACE_COPYRIGHT\""
  done
  ;;
installer)
  : "${WINEPREFIX:?set WINEPREFIX: without it Wine quietly makes ~/.wine}"
  wine=${GLIMTRACE_WINE:-wine}
  # No menu entries in the user's own desktop for the shortcut Wine sees made.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d"
  folder='C:\glimtrace-package-test\Glimtrace'
  installed=$WINEPREFIX/drive_c/glimtrace-package-test/Glimtrace
  menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Glimtrace
  key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Glimtrace'
  rm -rf "$WINEPREFIX/drive_c/glimtrace-package-test" "$menu"
  "$wine" reg delete "$key" /f >/dev/null 2>&1 || true

  # /D= comes last and unquoted, as NSIS wants it.
  "$wine" "$package" /S "/D=$folder" </dev/null || fail "the silent install ended with status $?"
  for f in "${files[@]}"; do
    cmp -s "$installed/$f" "$stage/$f" || fail "$f is not installed as built in $installed"
  done
  [ -f "$installed/uninstall.exe" ] || fail "no uninstaller in $installed"
  [ -f "$menu/Glimtrace.lnk" ] || fail "no Start-menu entry: $menu/Glimtrace.lnk"
  # The shortcut points at the installed program (a link keeps its target's path as text).
  grep -aqF "$folder\\Glimtrace.exe" "$menu/Glimtrace.lnk" ||
    fail "the Start-menu entry does not name the installed Glimtrace.exe"
  registered=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
  for value in "DisplayName.*Glimtrace" "DisplayVersion.*$(basename "$stage" | sed 's/^Glimtrace-//')" \
    "UninstallString.*glimtrace-package-test.Glimtrace.uninstall.exe" \
    "Publisher.*${GLIMTRACE_PUBLISHER:?}\$"; do
    grep -q "$value" <<<"$registered" || fail "the uninstall registration lacks $value:"$'\n'"$registered"
  done

  # The uninstaller copies itself to the temporary folder, starts the copy and returns: wait for
  # what the copy does, the files going.
  "$wine" "$installed/uninstall.exe" /S </dev/null || fail "the silent uninstall ended with status $?"
  for _ in $(seq 600); do
    [ -e "$installed" ] || [ -e "$menu" ] || break
    sleep 0.1
  done
  [ ! -e "$installed" ] || fail "left after uninstalling: $(find "$installed")"
  [ ! -e "$menu" ] || fail "the Start-menu entry is left after uninstalling: $(find "$menu")"
  if "$wine" reg query "$key" >/dev/null 2>&1; then fail "the uninstall registration is left"; fi
  ;;
upgrade)
  : "${WINEPREFIX:?set WINEPREFIX: without it Wine quietly makes ~/.wine}"
  wine=${GLIMTRACE_WINE:-wine}
  export WINEDLLOVERRIDES="winemenubuilder.exe=d"
  version=$(basename "$stage" | sed 's/^Glimtrace-//')
  root=$WINEPREFIX/drive_c/glimtrace-upgrade-test
  old='C:\glimtrace-upgrade-test\Old'
  new='C:\glimtrace-upgrade-test\New'
  default=$WINEPREFIX/drive_c/Program\ Files/Glimtrace
  menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Glimtrace
  key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Glimtrace'
  clean() {
    rm -rf "$root" "$menu" "$default"
    "$wine" reg delete "$key" /f >/dev/null 2>&1 || true
  }
  entry() { # the uninstall entry's value $1
    "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"
  }
  # Exactly one Start-menu entry, naming the program in folder $1.
  one_entry() {
    [ "$(ls "$menu")" = "Glimtrace.lnk" ] || fail "the Start menu holds: $(ls "$menu")"
    grep -aqF "$1\Glimtrace.exe" "$menu/Glimtrace.lnk" ||
      fail "the Start-menu entry does not name $1\Glimtrace.exe"
  }
  installed_in() { # the new version's files in unix folder $1
    for f in "${files[@]}"; do
      cmp -s "$1/$f" "$stage/$f" || fail "$f is not the new version's in $1"
    done
  }
  trap clean EXIT

  # Over the older version, no folder given: the upgrade goes where it is.
  clean
  "$wine" "${GLIMTRACE_OLDER_SETUP:?}" /S "/D=$old" </dev/null || fail "the older install failed"
  [ "$(entry DisplayVersion)" = "${GLIMTRACE_OLDER_VERSION:?}" ] || fail "the older version is not registered"
  "$wine" "$package" /S </dev/null || fail "the upgrade ended with status $?"
  [ ! -e "$default" ] || fail "the upgrade made a second copy: $(find "$default")"
  installed_in "$root/Old"
  [ "$(entry DisplayVersion)" = "$version" ] || fail "registered: $(entry DisplayVersion), not $version"
  [ "$(entry InstallLocation)" = "$old" ] || fail "registered in $(entry InstallLocation), not $old"
  one_entry "$old"

  # Another folder asked for: the older version is uninstalled first, whole.
  clean
  "$wine" "$GLIMTRACE_OLDER_SETUP" /S "/D=$old" </dev/null || fail "the older install failed"
  "$wine" "$package" /S "/D=$new" </dev/null || fail "the upgrade into $new ended with status $?"
  [ ! -e "$root/Old" ] || fail "the older copy is left: $(find "$root/Old")"
  installed_in "$root/New"
  [ "$(entry InstallLocation)" = "$new" ] || fail "registered in $(entry InstallLocation), not $new"
  [ "$(entry DisplayVersion)" = "$version" ] || fail "registered: $(entry DisplayVersion), not $version"
  one_entry "$new"

  # While Glimtrace.exe runs (on a virtual screen), the uninstaller refuses and removes nothing.
  # Run in place (_?=) it is waited for and its status seen.
  here=$(mktemp -d)
  # shellcheck source=/dev/null
  . "${GLIMTRACE_XVFB:?}"
  xvfb_start "$here" || fail "no virtual screen"
  "$wine" "$root/New/Glimtrace.exe" </dev/null >/dev/null 2>&1 &
  program=$!
  # Running once Wine has mapped the program (the process is Wine's loader become the program).
  for _ in $(seq 600); do
    grep -q 'New/Glimtrace.exe' "/proc/$program/maps" 2>/dev/null && break
    sleep 0.1
  done
  grep -q 'New/Glimtrace.exe' "/proc/$program/maps" || fail "Glimtrace.exe did not start"
  status=0
  "$wine" "$root/New/uninstall.exe" /S "_?=$new" </dev/null || status=$?
  kill -0 "$program" 2>/dev/null || fail "Glimtrace.exe ended before the uninstaller was done"
  [ "$status" = 2 ] || fail "the uninstaller ended with $status while Glimtrace.exe ran, not 2"
  installed_in "$root/New"
  one_entry "$new"
  [ "$(entry InstallLocation)" = "$new" ] || fail "the uninstall entry went while Glimtrace.exe ran"
  kill "$program"
  wait "$program" 2>/dev/null || true
  kill "$xvfb_pid"
  rm -rf "$here"
  # The same while the command-line tool runs (a monitor left running, say).
  "$wine" "$root/New/glimtrace-cli.exe" monitor </dev/null >/dev/null 2>&1 &
  program=$!
  for _ in $(seq 600); do
    grep -q 'New/glimtrace-cli.exe' "/proc/$program/maps" 2>/dev/null && break
    sleep 0.1
  done
  grep -q 'New/glimtrace-cli.exe' "/proc/$program/maps" || fail "glimtrace-cli.exe did not start"
  status=0
  "$wine" "$root/New/uninstall.exe" /S "_?=$new" </dev/null || status=$?
  kill -0 "$program" 2>/dev/null || fail "glimtrace-cli.exe ended before the uninstaller was done"
  [ "$status" = 2 ] || fail "the uninstaller ended with $status while glimtrace-cli.exe ran, not 2"
  installed_in "$root/New"
  kill "$program"
  wait "$program" 2>/dev/null || true
  # Closed: the uninstaller removes everything (itself too, when not run in place).
  "$wine" "$root/New/uninstall.exe" /S </dev/null || fail "the silent uninstall ended with status $?"
  for _ in $(seq 600); do
    [ -e "$root/New" ] || [ -e "$menu" ] || break
    sleep 0.1
  done
  [ ! -e "$root/New" ] || fail "left after uninstalling: $(find "$root/New")"
  [ ! -e "$menu" ] || fail "the Start-menu entry is left after uninstalling"
  if "$wine" reg query "$key" >/dev/null 2>&1; then fail "the uninstall registration is left"; fi
  ;;
*)
  fail "usage: test-package.sh zip|installer|upgrade PACKAGE STAGE"
  ;;
esac
