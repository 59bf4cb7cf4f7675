#!/usr/bin/env bash
# The project's code style and static checks, as CI runs them:
#   - clang-format (the style of .clang-format) over every C and C++ source
#     the tree holds, so that any file a change touches is in that style;
#   - clang-tidy (the checks of .clang-tidy) over the system's own code in
#     lib/, tools/ and realmode/, with no warning left.
# The argument is a configured build folder, for its compile_commands.json.
set -uo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
status=0

if [ -f .clang-format ]; then
  mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
  if ! clang-format --dry-run --Werror "${sources[@]}"; then
    echo "lint: clang-format would change the files above; run: clang-format -i FILE" >&2
    status=1
  fi
fi

if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: no $build/compile_commands.json; configure the build first" >&2
  exit 1
fi
mapfile -t units < <(git ls-files 'lib/*.cpp' 'tools/*.cpp' 'realmode/*.cpp')
for f in "${units[@]}"; do
  if ! clang-tidy -p "$build" --quiet "$f" 2>/dev/null; then
    echo "lint: clang-tidy found faults in $f" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "lint: format and clang-tidy clean"
exit "$status"
