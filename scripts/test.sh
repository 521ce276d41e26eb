#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test:
#   1. the release build of the library, tools and benchmarks, and the install
#      check (a host program built against the installed SDK through CMake and
#      through pkg-config, and a host client that runs against the relay beside
#      the client driver, sign-up to a voice call);
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build: every test, then the
#      libFuzzer targets it also holds, each for a bounded time (20 s unless
#      YX_FUZZ_SECONDS says otherwise), as many at once as there are cores;
#   3. ThreadSanitizer build: the test suites whose name contains "Concurrency".
# Every test runs once, under the sanitizers: a second full run in the release
# build would double the time on a two-core CI machine and find nothing more.
# YX_QUICK=1 instead builds the tests in the release build, runs them and the
# install check, and stops. The release build goes first: the others reuse its
# compiled wire code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh"

# Each step says when it starts (seconds since the start), to keep CI time in view.
step() { echo "== $1 (at ${SECONDS}s)"; }

run_ctest() {
  local build=$1; shift
  (cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
}

step "release build"
if [ "${YX_QUICK:-0}" = 1 ]; then
  "$root/scripts/build.sh" release -DYX_BUILD_TESTS=ON -DYX_BUILD_BENCH=ON -DYX_BUILD_TOOLS=ON
  run_ctest "$root/build/release"
  step "install check"
  "$root/scripts/check_install.sh" "$root/build/release"
  exit 0
fi
"$root/scripts/build.sh" release -DYX_BUILD_TESTS=OFF -DYX_BUILD_BENCH=ON -DYX_BUILD_TOOLS=ON
step "install check"
"$root/scripts/check_install.sh" "$root/build/release"

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
"$root/scripts/build.sh" asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "$root/build/asan"

if [ -f "$root/fuzz/CMakeLists.txt" ]; then
  step "fuzz targets of the same build (bounded run over the kept corpus)"
  "$root/scripts/fuzz.sh" "${YX_FUZZ_SECONDS:-20}"
fi

step "ThreadSanitizer build (concurrency tests)"
YX_TARGET=yx_concurrency_tests "$root/scripts/build.sh" tsan
# Address-space randomisation off: ThreadSanitizer's shadow memory needs fixed room.
(cd "$root/build/tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R ctest --output-on-failure --no-tests=error -j "$jobs" -R Concurrency)
step "done"
