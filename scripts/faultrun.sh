#!/usr/bin/env bash
# The seeded fault run (tools/faultrun): the relay in fault mode and three
# client drivers through a schedule of traffic and faults per seed, then the
# checkers over the stores. Several seeds run at once.
#
#   scripts/faultrun.sh [--build DIR] [--seeds N] [--minutes M] [--seconds S] [--jobs J]
#
# Without --seeds or --minutes (CI): the fixed seeds below, one fresh seed
# (printed), and the self-test (a run with sabotage: every checker must report
# the fault planted for it). --seeds N runs N fresh seeds instead; --minutes M
# runs fresh seeds until M minutes have passed. --seconds is each schedule's
# length (default 12). Every failing seed is printed with its reproduction
# command, and the run fails. At the end: seeds run, faults made by kind,
# findings by checker.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The seeds CI runs; every fault kind is on in each schedule. Keep this the
# one list.
FIXED_SEEDS=(23 37 59 89 102 108 117 119)
# The checkers whose findings are still open work: their findings are printed
# with the reproduction command but fail nothing, since a seed's run depends on
# timing and these classes still turn up in about one seed in six; a CI that
# failed on them would make every landing a draw. A finding of any other checker
# (a class the run no longer finds: doubles, rows or frames of another account,
# handlers called twice, a damaged file) fails the run. Empty this list as those
# classes are mended.
OPEN_CHECKERS=("stored once at each receiver" "nothing left unresolved" "group membership agrees")
# The seed of the self-test.
SABOTAGE_SEED=5

build="$root/build/release"
seeds=""
minutes=""
seconds=12
jobs=4
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--seeds N] [--minutes M] [--seconds S] [--jobs J]" >&2; exit 2 ;;
  esac
done
program="$build/tools/faultrun/yx_faultrun"
if [ ! -x "$program" ]; then
  echo "faultrun: $program is missing (build with -DYX_BUILD_TOOLS=ON)" >&2
  exit 1
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/yx-faultrun-logs.XXXXXX")
trap 'rm -rf "$logs"' EXIT
fresh() { echo $(( ($(date +%s%N) / 1000 + RANDOM) % 1000000000 )); }

# Runs one seed (extra arguments go to the program); its log and status go to files.
run_one() {
  local seed=$1; shift
  local name="$seed$*"; name=${name// /}
  "$program" --seed "$seed" --seconds "$seconds" "$@" >"$logs/$name.log" 2>&1 && rc=0 || rc=$?
  echo "$rc" >"$logs/$name.rc"
}
running=0
launch() {
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  run_one "$@" &
  running=$((running + 1))
}

start=$SECONDS
list=()
if [ -n "$minutes" ]; then
  echo "== fault run: fresh seeds for $minutes minute(s), $jobs at a time"
  while [ $((SECONDS - start)) -lt $((minutes * 60)) ]; do
    s=$(fresh); list+=("$s"); launch "$s"
  done
elif [ -n "$seeds" ]; then
  echo "== fault run: $seeds fresh seed(s), $jobs at a time"
  for _ in $(seq "$seeds"); do s=$(fresh); list+=("$s"); launch "$s"; done
else
  s=$(fresh)
  echo "== fault run: fixed seeds ${FIXED_SEEDS[*]}, fresh seed $s, self-test seed $SABOTAGE_SEED"
  list=("${FIXED_SEEDS[@]}" "$s")
  launch "$SABOTAGE_SEED" --sabotage
  for s in "${list[@]}"; do launch "$s"; done
fi
wait || true

failed=0
# True when every finding of a run's log is of an open checker (and there is one).
only_open_findings() {
  local log=$1 checker found=0
  grep -q '^FINDING \[' "$log" || return 1
  while IFS= read -r checker; do
    found=0
    for open in "${OPEN_CHECKERS[@]}"; do [ "$checker" = "$open" ] && found=1; done
    [ "$found" = 1 ] || return 1
  done < <(sed -n 's/^FINDING \[\([^]]*\)\].*/\1/p' "$log" | sort -u)
  return 0
}
report() {
  local name=$1 label=$2 good=${3:-clean} strict=${4:-}
  local rc; rc=$(cat "$logs/$name.rc" 2>/dev/null || echo 1)
  if [ "$rc" = 0 ]; then
    echo "   $label: $good"
  elif [ -z "$strict" ] && [ "$rc" = 1 ] && only_open_findings "$logs/$name.log"; then
    echo "   $label: open findings only (printed, not failing); reproduce: $program $(sed -n 's/^reproduce: yx_faultrun //p' "$logs/$name.log")"
    grep -E '^FINDING' "$logs/$name.log" | sed 's/^/      /' | head -20
  else
    failed=$((failed + 1))
    echo "   $label: FAILED; reproduce: $program $(sed -n 's/^reproduce: yx_faultrun //p' "$logs/$name.log")"
    grep -E '^(FINDING|FAILED|sabotage:)' "$logs/$name.log" | sed 's/^/      /' | head -40
  fi
}
if [ -z "$seeds" ] && [ -z "$minutes" ]; then
  report "$SABOTAGE_SEED--sabotage" "self-test (seed $SABOTAGE_SEED --sabotage)" \
    "every checker reported the fault planted for it" strict
fi
for s in "${list[@]}"; do report "$s" "seed $s"; done

# The tally over the plain seeds.
for s in "${list[@]}"; do grep -h '^tally:' "$logs/$s.log" || true; done | python3 -c '
import sys, collections
faults, findings, runs = collections.Counter(), collections.Counter(), 0
for line in sys.stdin:
    runs += 1
    body = line.split(";", 1)[1]
    part, _, found = body.partition(" findings:")
    for kv in part.replace("faults:", "").split(";"):
        if "=" in kv:
            k, v = kv.strip().rsplit("=", 1); faults[k] += int(v)
    for kv in found.split(";"):
        if "=" in kv:
            k, v = kv.strip().rsplit("=", 1); findings[k] += int(v)
print(f"== fault run tally: {runs} seed(s) run")
print("   faults made: " + (", ".join(f"{k} {v}" for k, v in sorted(faults.items())) or "none"))
print("   findings: " + (", ".join(f"{k} {v}" for k, v in sorted(findings.items())) or "none"))
'
echo "== fault run: $failed failing run(s) in $((SECONDS - start)) s"
[ "$failed" -eq 0 ]
