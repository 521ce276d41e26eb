#!/usr/bin/env bash
# The demo: installs what is missing, builds the library and the demo, and runs
# the SDK's public API against the scripted account service over TLS on
# 127.0.0.1: sign up, activate, log in, chat with a second client that runs in
# a process of its own, send it a photo through the tests' S3 service (started
# by the demo; scripts/setup.sh installs it), log in again after the service
# resets the connection,
# log out. Credentials print as "<redacted>". Exits with the
# demo's status (0 when every step happened).
#   scripts/demo.sh [--verbose]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
# Only what the demo runs: the library, the demo and its second client.
YX_TARGET=yx_demo "$root/scripts/build.sh" release -DYX_BUILD_TESTS=OFF -DYX_BUILD_BENCH=OFF -DYX_BUILD_TOOLS=ON

# Local services the demo needs run beside it, each started in the background
# with its pid added here, and are stopped by pid however the demo ends. (The
# account service runs inside the demo itself.)
service_pids=()
stop_services() {
  local pid
  for pid in "${service_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_services EXIT

timeout 60 "$root/build/release/tools/demo/yx_demo" "$@"
