#!/usr/bin/env bash
# Runs the libFuzzer targets of the AddressSanitizer build (build/asan/fuzz).
#
#   scripts/fuzz.sh [SECONDS]         every target for SECONDS (default 60), as many
#                                     at once as there are cores, each over a copy
#                                     of its kept corpus (fuzz/corpus/<target>), so
#                                     nothing new lands in the tree. CI runs this
#                                     briefly.
#   scripts/fuzz.sh --long [MINUTES]  every target at once for MINUTES (default 10)
#                                     over a corpus kept outside the tree
#                                     ($YX_FUZZ_CORPUS, default
#                                     ~/.cache/yxsdk-fuzz/<target>) that grows from
#                                     run to run, seeded by the tree's corpus. Run
#                                     it before a change to a fuzzed parser lands,
#                                     and copy the inputs that found faults into
#                                     fuzz/corpus/<target>.
#
# Exits non-zero when any target found a fault, after naming each such target
# with its input (path and base64).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob

long=0
if [ "${1:-}" = "--long" ]; then
  long=1
  shift
fi

targets=()
for bin in "$root"/build/asan/fuzz/*_fuzz; do
  [ -x "$bin" ] && targets+=("$bin")
done
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets built (scripts/build.sh asan)" >&2
  exit 1
fi

if [ "$long" = 1 ]; then
  seconds=$((${1:-10} * 60))
  ((seconds > 0)) || { echo "fuzz: --long takes a whole number of minutes" >&2; exit 2; }
  keep=${YX_FUZZ_CORPUS:-$HOME/.cache/yxsdk-fuzz}
  at_once=${#targets[@]}
else
  seconds=${1:-60}
  keep=""
  at_once=$(nproc)
fi
runs=$(mktemp -d)
if [ "$long" = 1 ]; then
  # Findings outlive the run (the temporary folder does not).
  runs=$keep/findings/$(date +%Y%m%d-%H%M%S)
  mkdir -p "$runs"
fi
[ "$long" = 1 ] || trap 'rm -rf "$runs"' EXIT

# run <target binary>: one bounded run; its log and any faulting input stay in
# $runs/<target>/.
run() {
  local bin=$1 name corpus seeds=()
  name=$(basename "$bin")
  mkdir -p "$runs/$name"
  if [ "$long" = 1 ]; then
    corpus=$keep/$name
    mkdir -p "$corpus"
    [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  else
    corpus=$runs/$name/corpus
    mkdir -p "$corpus"
    [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$corpus/"
  fi
  local rc=0
  (cd "$runs/$name" && "$bin" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$runs/$name/" >log 2>&1) || rc=$?
  echo "$rc" >"$runs/$name/rc"
}

echo "fuzz: ${#targets[@]} targets for ${seconds}s each, $at_once at once"
failed=()
for bin in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n || true; done
  run "$bin" &
done
wait
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  if [ "$(cat "$runs/$name/rc" 2>/dev/null)" = 0 ]; then
    echo "fuzz: $name: $(grep -m1 -o 'number_of_executed_units: [0-9]*' "$runs/$name/log" || echo "ran")"
  else
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  for name in "${failed[@]}"; do
    echo "fuzz: $name found a fault:" >&2
    grep -m5 -E 'ERROR|runtime error|Assertion|deadly signal' "$runs/$name/log" >&2 || tail -n 30 "$runs/$name/log" >&2
    for input in "$runs/$name"/crash-* "$runs/$name"/leak-* "$runs/$name"/timeout-* "$runs/$name"/oom-*; do
      echo "  input $input (base64): $(head -c 65536 "$input" | base64 -w0)" >&2
    done
  done
  exit 1
fi
echo "fuzz: no faults found"
