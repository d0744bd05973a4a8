#!/usr/bin/env bash
# Checks that the C++ sources (src/, tests/ but its fixtures, bench/,
# beaconry/) are formatted as the tree's .clang-format says: lists every file
# that differs and fails. `clang-format -i <file>` formats one.
set -uo pipefail
cd "$(dirname "$0")/.."


if ! command -v clang-format >/dev/null 2>&1; then
  echo "check_format: clang-format is not installed" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'src/*.h' 'tests/*.cpp' 'tests/*.hpp' \
  'bench/*.cpp' 'bench/*.hpp' 'beaconry/*.cpp' 'beaconry/*.hpp' 'beaconry/*.h' 'beaconry/*.c' |
  grep -v '^tests/fixtures/')

differ=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then differ+=("$f"); fi
done

if [ ${#differ[@]} -eq 0 ]; then
  echo "check_format: all ${#files[@]} files are formatted"
  exit 0
fi
for f in "${differ[@]}"; do echo "check_format: not formatted: $f (clang-format -i $f)"; done
exit 1
