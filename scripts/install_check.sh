#!/usr/bin/env bash
# Installs a build into a scratch prefix and runs the installed programs
# there, as a user would after `cmake --install`: every program and vexsim
# in bin/, the station description and the demo station in their folders,
# and a short session on a station made from the built-in demo.
set -euo pipefail
build=${1:-build-release}
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install check: $*" >&2; exit 1; }
for p in vexinita vexinitb vexccfg vexexit vexpon vexpoff vexlgo vexlng vexbp \
         rail33v rail33c rail12v rail12c vexscan vexpause cfgsave cfgload vexsim; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"
done
cmp -s "$prefix/share/vexo_station/stations/demo.json" "$top/stations/demo.json" \
  || fail "share/vexo_station/stations/demo.json is not the demo station"
cmp -s "$prefix/share/doc/vexo_station/station.md" "$top/docs/station.md" \
  || fail "share/doc/vexo_station/station.md is not docs/station.md"

# The installed programs on the PATH, in a folder of their own.
mkdir "$scratch/run"
cd "$scratch/run"
export PATH="$prefix/bin:$PATH" VEXO_CLOCK=virtual
unset VEXO_STATION VEXO_TRACE
vexinitb 0 3 0 >setup.out || fail "vexinitb 0 3 0 ended with $?"
[ -f VEXO0.txt ] && [ -f station.json ] || fail "vexinitb wrote no per-module file or station"
rc=0; vexpon 0 >/dev/null || rc=$?
[ "$rc" = 0 ] || fail "vexpon 0 ended with $rc"
vexsim status station.json >status.out || fail "vexsim status ended with $?"
grep -q . status.out || fail "vexsim status printed nothing"
echo "install check: $(ls "$prefix/bin" | wc -l) programs installed and run from $prefix/bin"
