#!/usr/bin/env bash
# The monitor's service unit, checked by systemd itself in the tree as the package installs it
# (prefix /usr), with the system's own units beside it for the targets it names.
# Usage: check-systemd-unit.sh BUILD_DIR SYSTEMD_ANALYZE
set -euo pipefail
build=$1 analyze=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
unit=$root/usr/lib/systemd/system/glimtrace-monitor.service
[ -f "$unit" ] || { echo "FAIL: glimtrace-monitor.service is not installed"; exit 1; }
for dir in /usr/lib/systemd/system /lib/systemd/system; do
  [ -d "$dir" ] && cp -an "$dir/." "$root/usr/lib/systemd/system/"
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Any word from systemd (an unknown key, a command it cannot run, a manual page it cannot find)
# is a fault.
if ! out=$(MANPATH=$root/usr/share/man "$analyze" verify --root="$root" glimtrace-monitor.service 2>&1) ||
  [ -n "$out" ]; then
  fail "systemd-analyze verify: $out"
fi

# A user of its own with the serial devices' group and nothing more; the metrics on this host.
want() { grep -qx -- "$1" "$unit" || fail "the unit lacks $1"; }
want 'DynamicUser=yes'
want 'SupplementaryGroups=dialout'
want 'LogsDirectory=glimtrace'
want 'CapabilityBoundingSet='
grep -q '^ExecStart=/usr/bin/glimtrace-cli monitor .*--listen 127\.0\.0\.1:[0-9]' "$unit" ||
  fail "ExecStart does not serve the wall and the metrics on 127.0.0.1"
grep -q '^ExecStart=.*--log /var/log/glimtrace/' "$unit" || fail "the log is not in /var/log/glimtrace/"
grep -Eq '^(User|Group)=' "$unit" && fail "the unit names a fixed user or group"
# Installed, not enabled: nothing links it into a target.
[ -z "$(find "$root" -path '*.wants/glimtrace-monitor.service')" ] || fail "the unit is enabled"

[ "$failures" -eq 0 ] || exit 1
echo "glimtrace-monitor.service: verified"
