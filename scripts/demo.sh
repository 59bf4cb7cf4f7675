#!/usr/bin/env bash
# A station session on the built-in demo station, in a scratch folder: the
# programs in batch order, each shown with its output and exit status, then
# the station's state. Programs that are not built yet are passed over.
set -uo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
run_dir="$top/demo-run"
rm -rf "$run_dir"
mkdir -p "$run_dir"
cd "$run_dir"
export VEXO_STATION="$run_dir/station.json"   # made from the demo station at the first run
export VEXO_TRACE="$run_dir/trace.log"
unset VEXO_CLOCK                              # the real clock: waits take their time

step() {
  local prog=$1; shift
  if [ ! -x "$bin/$prog" ]; then
    echo "--- $prog $* (not built yet)"
    return 0
  fi
  echo "--- $prog $*"
  "$bin/$prog" "$@" </dev/null
  echo "    [exit status $?]"
}

step vexscan
step vexinitb 0 3 0
step vexinitb 1 4 0
step vexlgo 0 0
step vexlng 0 0
for m in 0 1; do
  step rail33v $m
  step rail33c $m
  step rail12v $m
  step rail12c $m
done
step vexpoff 0
step vexpause 2 1
step vexpon 0
step vexccfg 0
step vexlgo 0 1
step vexbp 0 2 2
step vexexit 0
step vexexit 1
step cfgsave
step cfgload
echo "--- files left in the scratch folder"
ls -l "$run_dir" | sed 1d
echo "--- vexsim status"
"$bin/vexsim" status
