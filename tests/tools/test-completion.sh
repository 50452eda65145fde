#!/usr/bin/env bash
# The bash completion of glimtrace-cli, driven as bash drives it: COMP_WORDS and COMP_CWORD set,
# the function called, COMPREPLY checked. In a bare bash, without the bash-completion package.
# Usage: test-completion.sh COMPLETION_FILE CLI_DIR SIMULATOR
set -uo pipefail
completion=$1
cli_dir=$2
simulator=$3
failures=0

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: $completion does not load"; exit 1; }
complete -p glimtrace-cli >/dev/null || { echo "FAIL: no completion registered"; exit 1; }
PATH=$cli_dir:$PATH

# expect "LINE AS TYPED" WORD...: the line is split at spaces (and at "=", as bash does), the
# last word is the one completed; the replies, sorted, must be exactly WORD...
expect() {
  local line=$1
  shift
  local spaced=${line//=/ = }
  read -ra COMP_WORDS <<<"$spaced"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _glimtrace_cli glimtrace-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [[ $# -eq 0 ]] && want=
  [[ ${#COMPREPLY[@]} -eq 0 ]] && got=
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line': got [$got], want [$want]"
    failures=$((failures + 1))
  fi
}

expect "glimtrace-cli " detect find key monitor ports watch
expect "glimtrace-cli d" detect
expect "glimtrace-cli -" -h --help --version
expect "glimtrace-cli ports -" --json --quiet --help
expect "glimtrace-cli find --" --probe-wait --timeout --json --quiet --help
expect "glimtrace-cli detect --r" --repeat
expect "glimtrace-cli watch --" --wait --probe-wait --count --timeout --json --quiet --log --svg --help
expect "glimtrace-cli detect --" --port --wait --probe-wait --repeat --interval --json --quiet --log \
  --svg --help
expect "glimtrace-cli detect --l" --log
expect "glimtrace-cli watch --s" --svg
expect "glimtrace-cli key --" --port --probe-wait --quiet --help
expect "glimtrace-cli monitor --" --wait --probe-wait --interval --timeout --json --quiet --log --listen --metrics --help
expect "glimtrace-cli monitor --metrics "
expect "glimtrace-cli monitor --listen "
expect "glimtrace-cli monitor --metrics :9471 --q" --quiet
expect "glimtrace-cli key " esc left ok right
expect "glimtrace-cli key --probe-wait 50 --quiet o" ok
expect "glimtrace-cli key ok "
expect "glimtrace-cli --probe-wait 50 key e" esc
expect "glimtrace-cli detect --wait "
expect "glimtrace-cli find --timeout=3 --j" --json
expect "glimtrace-cli detect "
# A file for --log and --svg, and the value counts as the option's, not as the command.
files=$(mktemp -d)
touch "$files/faults.csv" "$files/board.svg"
expect "glimtrace-cli detect --log $files/fa" "$files/faults.csv"
expect "glimtrace-cli watch --svg=$files/b" "$files/board.svg"
expect "glimtrace-cli --log $files/faults.csv d" detect
expect "glimtrace-cli detect --svg $files/board.svg --j" --json

# As bash's line editor puts the name in: one with a space or a "$" stays one word, as it is.
# An interactive bash on a pseudo-terminal; glimtrace-cli there is a function that keeps its
# arguments.
touch "$files/my faults.csv" "$files/a\$b.svg"
typed() {
  python3 - "$completion" "$1" "$2" <<'PY'
import os, pty, select, sys, time
completion, folder, line = sys.argv[1], sys.argv[2], sys.argv[3]
pid, fd = pty.fork()
if pid == 0:
    os.chdir(folder)
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
def wait_for(marker, seconds=20):
    seen, end = b"", time.time() + seconds
    while marker not in seen and time.time() < end:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    return marker in seen
# The markers are written in two parts, so that the terminal's echo of the line is not taken
# for them.
os.write(fd, b"source '" + completion.encode() + b"'; glimtrace-cli() { printf '%s\\n' \"$@\" >\"$ARGS\"; "
             b"echo EN''D; }; echo REA''DY\n")
ok = wait_for(b"READY") and (os.write(fd, line.encode() + b"\t\n") and wait_for(b"END"))
os.write(fd, b"exit\n")
os.waitpid(pid, 0)
sys.exit(0 if ok else 1)
PY
}
expect_args() {
  local folder=$1 line=$2
  shift 2
  rm -f "$ARGS"
  if ! typed "$folder" "$line"; then
    echo "FAIL: '$line<TAB>': bash did not run the line"
    failures=$((failures + 1))
    return
  fi
  local got want
  got=$(tr '\n' '|' <"$ARGS")
  want=$(printf '%s|' "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line<TAB>' ran with [$got], want [$want]"
    failures=$((failures + 1))
  fi
}
export ARGS=$files/args
mkdir "$files/single"
touch "$files/single/board 1.svg"
expect_args "$files" "glimtrace-cli detect --log my" detect --log "my faults.csv"
expect_args "$files" "glimtrace-cli watch --svg a" watch --svg 'a$b.svg'
expect_args "$files/single" "glimtrace-cli watch --svg=" watch "--svg=board 1.svg"
expect_args "$files" "glimtrace-cli watch --svg=a" watch '--svg=a$b.svg'
rm -r "$files"

# The ports the program lists: the simulator's board and decoys, through GLIMTRACE_PORTS.
sim_out=$(mktemp)
"$simulator" --decoys >"$sim_out" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -f "$sim_out"' EXIT
for _ in $(seq 1 200); do
  [[ $(grep -c . "$sim_out") -ge 2 ]] && break
  sleep 0.05
done
ports_line=$(grep '^GLIMTRACE_PORTS=' "$sim_out") || { echo "FAIL: the simulator did not start"; exit 1; }
export GLIMTRACE_PORTS=${ports_line#GLIMTRACE_PORTS=}
IFS=: read -ra paths <<<"$GLIMTRACE_PORTS"
[[ ${#paths[@]} -eq 3 ]] || { echo "FAIL: the simulator listed ${#paths[@]} ports"; exit 1; }

expect "glimtrace-cli detect --port " 1 2 3 "${paths[@]}"
expect "glimtrace-cli key --port " 1 2 3 "${paths[@]}"
expect "glimtrace-cli detect --port 2" 2
expect "glimtrace-cli detect --port ${paths[2]}" "${paths[2]}"
# The line editor puts the value after the "=" (a word break), which stays.
expect "glimtrace-cli detect --port=" 1 2 3 "${paths[@]}"
expect "glimtrace-cli detect --port=${paths[1]}" "${paths[1]}"
expect "glimtrace-cli key --port 3 "  esc left ok right

[[ $failures -eq 0 ]] || exit 1
echo "bash completion: commands, options, keys and ports as expected"
