#!/usr/bin/env bash
# Installs every Debian package the SDK, its tests, benchmarks and tools need.
# Idempotent: installs only what is missing, and refreshes the package lists once
# before the first install.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git lld
  clang libclang-rt-14-dev clang-format python3
  libgtest-dev libgmock-dev libbenchmark-dev
  protobuf-compiler libprotobuf-dev
  libsqlite3-dev
  libssl-dev openssl ca-certificates
  libplist-dev
  libspdlog-dev libfmt-dev
  libsecret-1-dev libglib2.0-dev dbus gnome-keyring
  uuid-dev
  libphonenumber-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  gstreamer1.0-pulseaudio libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  libgstreamer-plugins-bad1.0-dev libnice-dev coturn nlohmann-json3-dev
  media-types
  gdb
  libcurl4-openssl-dev libvips-dev libavformat-dev libavcodec-dev libswscale-dev nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Some Node.js packages bring npm with them and conflict with Debian's own npm.
if ! command -v npm >/dev/null; then missing+=(npm); fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# s3rver, the S3 service of the storage tests, kept inside the checkout
# (.cache/node, ignored by git) so that tests never need the network.
s3rver_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.cache/node"
if [ ! -f "$s3rver_dir/node_modules/s3rver/package.json" ]; then
  echo "setup: installing s3rver into $s3rver_dir"
  mkdir -p "$s3rver_dir"
  # A missing service must fail here: skipped storage tests would read as passed.
  npm install --prefix "$s3rver_dir" --no-audit --no-fund --silent s3rver@3.7.1
fi
