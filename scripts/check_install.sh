#!/usr/bin/env bash
# Installs the SDK of a build folder into a temporary prefix and shows that a host
# can use it: the host program in tests/install is built and run twice, once
# through find_package(YXSDK) and once through pkg-config (yxsdk). Then the host
# client of tests/install, built the same way, runs the shared client against the
# relay (the build's yx_loopback --relay --turn) with the build's client driver
# as the second client: sign-up to a voice call, one line per step. Fails when
# any of them does, or when the installed library exports a generated wire class,
# a nested Impl or a private member function of a public class.
#   scripts/check_install.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}

work=$(mktemp -d)
relay_pid=
cleanup() {
  if [ -n "$relay_pid" ]; then
    kill "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(find "$prefix" -name 'libyxsdk.so.0' | head -n 1)
if [ -z "$lib" ]; then
  echo "install: no libyxsdk.so.0 under the prefix" >&2
  exit 1
fi
exported=$(nm -D --defined-only "$lib")
wire=$(grep -c quelnet <<<"$exported" || true)
echo "install: $(wc -l <<<"$exported") symbols exported, $wire of them generated wire code"
if [ "$wire" != 0 ]; then
  grep quelnet <<<"$exported" | head -n 5 >&2
  echo "install: the installed library exports generated wire classes" >&2
  exit 1
fi
# A public class keeps its implementation in an internal class: one of src/, or
# its nested Impl marked YX_HIDDEN. An exported Impl (its members, or templates
# instantiated over it) would make each of its private changes an ABI change.
nested_impl=$(nm -DC --defined-only "$lib" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' |
  grep -E '::Impl([^A-Za-z0-9_]|$)' || true)
echo "install: $(grep -c . <<<"$nested_impl" || true) exported nested Impl symbols"
if [ -n "$nested_impl" ]; then
  head -n 5 <<<"$nested_impl" >&2
  echo "install: the installed library exports a nested Impl" >&2
  exit 1
fi

# Nor a private member function of a public class (or any member of a class
# declared in a private section), as the headers' syntax tree tells access.
incdir=$(dirname "$(find "$prefix" -name YXClient.h | head -n 1)")
private_members=$(python3 "$root/scripts/private_exports.py" "$lib" "$incdir")
echo "install: $(grep -c . <<<"$private_members" || true) exported private member functions"
if [ -n "$private_members" ]; then
  head -n 5 <<<"$private_members" >&2
  echo "install: the installed library exports private member functions" >&2
  exit 1
fi

echo "install: host through find_package(YXSDK)"
cmake -S "$root/tests/install" -B "$work/cmake-host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
"$work/cmake-host/yx_host" "$work"

echo "install: host through pkg-config yxsdk"
pcdir=$(dirname "$(find "$prefix" -name yxsdk.pc | head -n 1)")
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir yxsdk)
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
c++ -std=c++20 -Wall -Wextra -Werror -o "$work/pc-host" "$root/tests/install/host.cpp" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs yxsdk) -Wl,-rpath,"$libdir"
"$work/pc-host" "$work"

echo "install: host client against the relay, beside the client driver"
# Both are built where their sources are, whichever of the tests, benchmarks and
# tools asked for the driver.
loopback=$build/tools/loopback/yx_loopback
driver=$build/tools/chat_client/yx_chat_client
if [ ! -x "$loopback" ] || [ ! -x "$driver" ]; then
  echo "install: the build has no yx_loopback or yx_chat_client (YX_BUILD_TOOLS)" >&2
  exit 1
fi
relay_out=$work/relay.out
"$loopback" --relay --turn --seconds 240 --dir "$work/relay" \
  --account 15550002:pw-b >"$relay_out" 2>&1 &
relay_pid=$!
port=
ca=
for _ in $(seq 1 300); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$relay_out")
  ca=$(sed -n 's/^trusted CA file: //p' "$relay_out")
  if [ -n "$port" ] && [ -n "$ca" ] && grep -q '^running for' "$relay_out"; then break; fi
  if ! kill -0 "$relay_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ] || [ -z "$ca" ] || ! grep -q '^running for' "$relay_out"; then
  cat "$relay_out" >&2
  echo "install: the relay did not start" >&2
  exit 1
fi
status=0
timeout 180 "$work/cmake-host/yx_host_client" --port "$port" --ca "$ca" --codes "$relay_out" \
  --driver "$driver" --work "$work/host-client" || status=$?
if [ "$status" != 0 ]; then
  tail -n 60 "$relay_out" >&2
  echo "install: the host client failed (status $status)" >&2
  exit 1
fi
