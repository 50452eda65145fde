# Sourced by the scripts that start programs in the background: a private work folder in $work,
# and the programs whose ids are added to $pids, all stopped and removed when the script ends.
work=$(mktemp -d "/tmp/glimtrace-${1:-run}.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
