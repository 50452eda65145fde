# Sourced by the rack benchmarks after scripts/workdir.sh, with $sim set: starts simulated boards
# and finds a free TCP port.

# Starts a simulated board with the given options; its device path is appended to $ports.
ports=
board() {
  local n=$1
  shift
  "$sim" "$@" >"$work/sim$n.out" 2>"$work/sim$n.err" &
  pids+=($!)
  until [ -s "$work/sim$n.out" ]; do sleep 0.05; done
  ports=${ports:+$ports:}$(head -1 "$work/sim$n.out")
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
