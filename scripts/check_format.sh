#!/usr/bin/env bash
# Fails when a tracked C++ file differs from the repository's .clang-format.
# Every tracked file is checked: a clean clone has no notion of "changed".
#   scripts/check_format.sh        (fix with: clang-format -i <file>)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z -- '*.h' '*.hpp' '*.cpp' '*.cc'; }
else
  list() { find include src tests bench tools fuzz -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print0; }
fi
if list | xargs -0 -r -P "$(nproc)" -n 16 clang-format --dry-run -Werror; then
  echo "format: ok"
else
  echo "format: the files above differ from .clang-format (clang-format -i <file>)" >&2
  exit 1
fi
