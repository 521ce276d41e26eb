#!/usr/bin/env bash
# The demo: installs what is missing, builds the release configuration, and runs
# the SDK against an in-process loopback service over TLS on 127.0.0.1:
# connect, log in, send a chat message, receive one. Credentials print as
# "<redacted>". Exits with the demo's status (0 when every step happened).
#   scripts/demo.sh [--verbose]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
exec timeout 60 "$root/build/release/tools/demo/yx_demo" "$@"
