#!/bin/sh
# The Wine side of the Windows tests: a prefix of their own, COM1..COM32 mapped to links in a
# folder that the tests fill, and one wineserver kept running for them all.
#   wine-prefix.sh start|stop PREFIX PORTS_DIR
set -eu
action=$1
prefix=$2
ports=$3

# Always this prefix (without it Wine quietly makes ~/.wine), no display, no log noise, and no
# offer to install Mono or Gecko.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= WAYLAND_DISPLAY=
log="$prefix.log"

case "$action" in
stop)
  wineserver -k 2>/dev/null || true
  exit 0
  ;;
start) ;;
*)
  echo "usage: wine-prefix.sh start|stop PREFIX PORTS_DIR" >&2
  exit 64
  ;;
esac

mkdir -p "$ports"
# Wine refuses a prefix that another user owns (a build made as root, tests run as a user).
if [ -e "$prefix" ] && [ "$(stat -c %u "$prefix")" != "$(id -u)" ]; then
  rm -rf "$prefix"
fi
wineserver -k 2>/dev/null || true

stamp="$prefix/glimtrace-ports"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$ports" ]; then
  rm -rf "$prefix"
  : >"$log"
  wineboot -i </dev/null >>"$log" 2>&1
  # Every number names a path (empty for none would leave Wine free to give the machine's own
  # /dev/ttyS0 a number the search probes). Wine rebuilds dosdevices/comN from this map when
  # its services start, so the map is fixed and the tests only make and remove the links.
  reg="$prefix/glimtrace-ports.reg"
  {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    n=1
    while [ $n -le 32 ]; do
      printf '"COM%d"="%s/port%d"\n' $n "$ports" $n
      n=$((n + 1))
    done
  } >"$reg"
  wine regedit /S "$reg" </dev/null >>"$log" 2>&1
  # The registry is written out when the server ends.
  wineserver -w
  printf '%s' "$ports" >"$stamp"
fi

# In the foreground of its own process, never a session leader: a pseudo-terminal it opens for
# a test cannot become its controlling terminal (whose hang-up would send it SIGHUP). Its output
# goes to the log so that ctest does not wait for it.
wineserver -f -p </dev/null >>"$log" 2>&1 &
# The first program starts Wine's services, which map the COM numbers.
wine cmd /c exit </dev/null >>"$log" 2>&1
test -L "$prefix/dosdevices/com32" || {
  echo "wine-prefix.sh: COM32 is not mapped; see $log" >&2
  exit 1
}
