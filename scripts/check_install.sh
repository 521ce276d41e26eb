#!/usr/bin/env bash
# Installs the SDK of a build folder into a temporary prefix and shows that a host
# can use it: the host program in tests/install is built and run twice, once
# through find_package(YXSDK) and once through pkg-config (yxsdk). Fails when
# either does, or when the installed library exports a generated wire class.
#   scripts/check_install.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
