#!/bin/sh
# Runs a command as a screen reader's desktop would have it: on a virtual X screen of its own
# (Xvfb, the display number chosen by the server), in a private D-Bus session whose accessibility
# bus (at-spi2-core) starts on demand, and with Qt's AT-SPI bridge on although no screen reader
# asked for it. Everything started here ends with the command.
#   a11y-session.sh COMMAND [ARGS...]
set -eu
[ -n "${A11Y_SESSION_INNER:-}" ] || {
  runtime=$(mktemp -d)
  xvfb_pid=
  trap '[ -z "$xvfb_pid" ] || { kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null; }; rm -rf "$runtime"' EXIT INT TERM
  . "$(dirname "$0")/../../scripts/xvfb.sh"
  xvfb_start "$runtime" || { echo "a11y-session.sh: no virtual screen" >&2; exit 1; }
  status=0
  A11Y_SESSION_INNER=1 XDG_RUNTIME_DIR="$runtime" \
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0 \
    dbus-run-session -- "$0" "$@" || status=$?
  exit $status
}
# Inside the session: the accessibility bus is started before the command, as a desktop session
# starts it, so that Qt finds it at start-up. It ends with the session bus.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null
exec "$@"
