#!/usr/bin/env bash
# Runs every benchmark that was built.
set -euo pipefail
bin=${1:-build/bin}
status=0
for b in "$bin"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
exit $status
