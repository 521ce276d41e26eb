#!/usr/bin/env bash
# Runs every libFuzzer target of build/fuzz for a bounded time over a copy of its
# kept corpus (fuzz/corpus/<target>), so new inputs never land in the tree.
#   scripts/fuzz.sh [seconds per target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shopt -s nullglob
found=0
for bin in "$root"/build/fuzz/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  found=1
  name=$(basename "$bin")
  work=$(mktemp -d)
  if [ -d "$root/fuzz/corpus/$name" ]; then cp -r "$root/fuzz/corpus/$name/." "$work/"; fi
  echo "fuzz: $name for ${seconds}s"
  "$bin" "$work" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 2>&1 | tail -n 15
  rm -rf "$work"
done
[ "$found" = 1 ] || echo "fuzz: no targets built"
