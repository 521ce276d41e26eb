#!/usr/bin/env bash
# Configures and builds one configuration in its own build folder.
#   scripts/build.sh [release|asan|tsan] [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=${1:-release}
shift || true

# Debug information: none in the release build (nothing there needs a stack
# trace); line tables in the others, enough for the sanitizers' and fuzzers'
# stack traces.
# The AddressSanitizer build is clang's and also holds the libFuzzer targets, so
# the SDK's code is compiled once for both: at -O1, as fuzzers usually are, with
# the coverage the fuzzers steer by in the fuzzed libraries. The tests' own code
# compiles unoptimised there (clang spends a third of its -O1 time on the large
# test bodies, and they only drive the SDK). The ThreadSanitizer build stays
# GCC's at -Og. The tests' own code also leaves out the undefined-behaviour
# checks there (the SDK's code keeps them, and AddressSanitizer covers both):
# they double the compile time of the large test bodies, which only drive the
# SDK.
case "$config" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
                 -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG") ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DYX_SANITIZE=address,undefined -DYX_BUILD_BENCH=OFF -DYX_BUILD_TOOLS=OFF
              -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
              -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" "-DYX_TEST_CODE_FLAGS=-O0 -fno-sanitize=undefined"
              -DYX_BUILD_FUZZ=ON) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=Debug -DYX_SANITIZE=thread -DYX_BUILD_BENCH=OFF -DYX_BUILD_TOOLS=OFF
              -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1") ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac

# The generated wire code is compiled once, by the release build; the others reuse it.
if [ "$config" != release ] && [ -f "$root/build/release/src/proto/libyx_proto_gen.a" ]; then
  args+=(-DYX_PROTO_PREBUILT="$root/build/release")
fi

# LLVM's linker where it is installed: it links the sanitizer builds' test
# programs about four times faster than the default one.
if command -v ld.lld >/dev/null; then
  args+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
         -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi

build="$root/build/$config"
cmake -S "$root" -B "$build" -G Ninja "${args[@]}" "$@" >/dev/null
# YX_TARGET builds one target (and what it needs) instead of everything.
cmake --build "$build" ${YX_TARGET:+--target "$YX_TARGET"}
