# What the measuring scripts read of a running process from /proc (sourced, from the top of the
# checkout): its CPU time and its resident memory.
# Clock ticks a second: the unit of cpu_ticks.
tck=$(getconf CLK_TCK)
# User and system CPU time of process $1 so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Resident memory of process $1 (VmRSS), in KiB.
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
