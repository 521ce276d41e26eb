#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test:
#   1. the release build of the library and tools, and the install
#      check (a host program built against the installed SDK through CMake and
#      through pkg-config, and a host client that runs against the relay beside
#      the client driver, sign-up to a voice call);
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build: every test
#      program, every test run, then the libFuzzer targets it also holds, each for a bounded time (3 s unless
#      YX_FUZZ_SECONDS says otherwise), as many at once as there are cores: a
#      smoke run over the kept corpus (depth comes from `scripts/fuzz.sh --long`
#      before a change to a fuzzed parser lands);
#   3. ThreadSanitizer build: the test suites whose name contains "Concurrency".
# Between 1 and 2 the seeded fault run (scripts/faultrun.sh) runs its fixed
# seeds, one fresh seed and its self-test on the release build's tools.
# Every test runs once, under the sanitizers: a second full run in the release
# build would double the time on a two-core CI machine and find nothing more.
# YX_QUICK=1 instead builds the tests and the benchmarks in the release build,
# runs the tests and the install check, and stops. The full run leaves the
# benchmarks out: compiling them under the sanitizers took a sixth of the
# sanitizer build (about 100 s on two cores) to check code that only the
# release build ever runs; YX_QUICK=1 and every measurement build them.
# The release build goes first: the others reuse its compiled wire code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh"

# Each step says when it starts (seconds since the start), to keep CI time in view.
step() { echo "== $1 (at ${SECONDS}s)"; }

# Runs ctest in a build folder (a command before "--" runs ctest under it), then
# lists the tests that skipped (their service could not start) by name and
# count: a skipped test is not a passed one. With YX_REQUIRE_SERVICES set (CI),
# the tests themselves fail where they would skip, and any skip ctest still
# reports fails the run here too.
run_ctest() {
  local build=$1; shift
  local prefix=()
  if [ "${1:-}" = -- ]; then
    shift
    while [ "$1" != -- ]; do prefix+=("$1"); shift; done
    shift
  fi
  local log rc=0
  log=$(mktemp)
  (cd "$build" && "${prefix[@]}" ctest --output-on-failure --no-tests=error -j "$jobs" "$@") 2>&1 |
    tee "$log" || rc=$?
  local skipped
  skipped=$(grep -E '^[[:space:]]*[0-9]+ - .* \((Skipped|Not Run|Disabled)\)$' "$log" |
    sed -E 's/^[[:space:]]*[0-9]+ - //' || true)
  rm -f "$log"
  if [ -n "$skipped" ]; then
    echo "== skipped in $(basename "$build"): $(printf '%s\n' "$skipped" | wc -l) test(s)"
    printf '%s\n' "$skipped" | sed 's/^/   /'
    if [ -n "${YX_REQUIRE_SERVICES:-}" ] && [ "${YX_REQUIRE_SERVICES}" != 0 ]; then
      echo "== YX_REQUIRE_SERVICES is set: a skipped test fails the run" >&2
      [ "$rc" -ne 0 ] || rc=1
    fi
  else
    echo "== skipped in $(basename "$build"): 0 tests"
  fi
  return "$rc"
}

# Every skip goes through YX_SKIP() (tests/support/SkipTest.h), which fails the
# test under YX_REQUIRE_SERVICES: a GTEST_SKIP() written anywhere else would let a
# test that did not run pass for one that did.
step "skips only through YX_SKIP"
stray=$(grep -rn --include='*.cpp' --include='*.h' -E '\bGTEST_SKIP[[:space:]]*\(' \
  "$root/tests" "$root/bench" "$root/fuzz" 2>/dev/null |
  grep -v "^$root/tests/support/SkipTest.h:" || true)
if [ -n "$stray" ]; then
  echo "== GTEST_SKIP() outside YX_SKIP(); use YX_SKIP() instead:" >&2
  printf '%s\n' "$stray" | sed "s|^$root/|   |" >&2
  exit 1
fi

step "release build"
if [ "${YX_QUICK:-0}" = 1 ]; then
  "$root/scripts/build.sh" release -DYX_BUILD_TESTS=ON -DYX_BUILD_BENCH=ON -DYX_BUILD_TOOLS=ON
  run_ctest "$root/build/release"
  step "install check"
  "$root/scripts/check_install.sh" "$root/build/release"
  exit 0
fi
"$root/scripts/build.sh" release -DYX_BUILD_TESTS=OFF -DYX_BUILD_BENCH=OFF -DYX_BUILD_TOOLS=ON

# The install check and the sanitizer test runs spend much of their time
# waiting (on the relay, on timers, on processes starting), so the next
# sanitizer build runs beside each of them at the lowest priority: it takes
# only the time they leave idle and they run as fast as they would alone.
# Its output goes to a log, shown when it ends.
background_build() {
  local config=$1 log="$root/build/$1.build.log"
  mkdir -p "$root/build"
  echo "== $config build starts beside the next step (at ${SECONDS}s)"
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs nice -n 19 "$root/scripts/build.sh" "$config" >"$log" 2>&1 &
  bg_pid=$!
}
await_build() {
  local config=$1 log="$root/build/$1.build.log" rc=0
  wait "$bg_pid" || rc=$?
  cat "$log"
  if [ "$rc" -ne 0 ]; then
    echo "== the $config build failed" >&2
    exit "$rc"
  fi
}

step "install check (AddressSanitizer + UndefinedBehaviorSanitizer build beside it)"
background_build asan
"$root/scripts/check_install.sh" "$root/build/release"
# The seeded fault run of the release build's relay and client drivers: the
# fixed seeds, a fresh one and the checkers' self-test (scripts/faultrun.sh).
step "fault run (the sanitizer build goes on beside it)"
"$root/scripts/faultrun.sh" --build "$root/build/release"

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
await_build asan
step "AddressSanitizer + UndefinedBehaviorSanitizer tests (ThreadSanitizer build beside them)"
YX_TARGET=yx_concurrency_tests background_build tsan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "$root/build/asan"

if [ -f "$root/fuzz/CMakeLists.txt" ]; then
  step "fuzz targets of the same build (bounded run over the kept corpus)"
  "$root/scripts/fuzz.sh" "${YX_FUZZ_SECONDS:-3}"
fi

step "ThreadSanitizer build (concurrency tests)"
await_build tsan
step "ThreadSanitizer tests"
# Address-space randomisation off: ThreadSanitizer's shadow memory needs fixed room.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest "$root/build/tsan" -- setarch "$(uname -m)" -R -- -R Concurrency
step "done"
