#!/usr/bin/env bash
# Installs the SDK of a build folder into a temporary prefix and shows that a host
# can use it: the host program in tests/install is built and run twice, once
# through find_package(YXSDK) and once through pkg-config (yxsdk). Then the host
# client of tests/install, built the same way, runs the shared client against the
# relay (the build's yx_loopback --relay --turn) with the build's client driver
# as the second client: sign-up to a voice call, one line per step; and the
# example host of examples/host, built the same way, signs up, chats with the
# driver and logs out. Fails when any of them does, when a public header does not
# compile alone, when the version macros of YXVersion.h disagree with the package
# or the SONAME does not name the 0.x minor, or when the installed library
# exports a generated wire class, a nested Impl, a private member function of
# a public class or any name outside the public interface, or when it needs a
# stack that one of its modules holds (libcurl and libsecret included), or when
# the library or a module holds a path of the source or build folder. The
# modules, named with the minor as the SONAME is, load from a moved prefix found
# through a relative LD_LIBRARY_PATH; a module of another build is refused, and
# the library carries no folder of the build tree to look in.
#   scripts/check_install.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}

work=$(mktemp -d)
relay_pid=
peer_pid=
example_pid=
cleanup() {
  for pid in $example_pid $peer_pid $relay_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

# The version macros, as a host compiles them, agree with the package's version,
# and the SONAME names the minor while the major is 0 (0.x: each minor may change
# the interface).
incdir=$(dirname "$(find "$prefix" -name YXClient.h | head -n 1)")
printf '#include <YXVersion.h>\n#include <cstdio>\nint main() { std::printf("%%d.%%d.%%d\\n", YXSDK_VERSION_MAJOR, YXSDK_VERSION_MINOR, YXSDK_VERSION_PATCH); }\n' \
  >"$work/version.cpp"
c++ -std=c++20 -I"$incdir" -o "$work/version" "$work/version.cpp"
version=$("$work/version")
pcdir=$(dirname "$(find "$prefix" -name yxsdk.pc | head -n 1)")
packaged=$(PKG_CONFIG_PATH=$pcdir pkg-config --modversion yxsdk)
major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}
if [ "$major" = 0 ]; then soname=libyxsdk.so.0.$minor; else soname=libyxsdk.so.$major; fi
lib=$(find "$prefix" -name "$soname" | head -n 1)
echo "install: version $version (package $packaged), library ${lib:+$(basename "$lib")}"
if [ "$version" != "$packaged" ]; then
  echo "install: YXVersion.h says $version, the package $packaged" >&2
  exit 1
fi
if [ -z "$lib" ]; then
  echo "install: no $soname under the prefix" >&2
  exit 1
fi
actual=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$actual" != "$soname" ]; then
  echo "install: the library's SONAME is '$actual', not $soname" >&2
  exit 1
fi

# Every public header compiles alone, with nothing but the standard library.
headers=0
while IFS= read -r header; do
  rel=${header#"$incdir"/}
  if ! printf '#include <%s>\n' "$rel" |
    c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$incdir" -x c++ - 2>"$work/header.err"; then
    cat "$work/header.err" >&2
    echo "install: $rel does not compile alone" >&2
    exit 1
  fi
  headers=$((headers + 1))
done < <(find "$incdir" -name '*.h' | sort)
echo "install: $headers public headers compile alone"
exported=$(nm -D --defined-only "$lib")
wire=$(grep -c quelnet <<<"$exported" || true)
echo "install: $(wc -l <<<"$exported") symbols exported, $wire of them generated wire code"
if [ "$wire" != 0 ]; then
  grep quelnet <<<"$exported" | head -n 5 >&2
  echo "install: the installed library exports generated wire classes" >&2
  exit 1
fi
# Only the public interface: every exported name is one the public headers
# declare (a class or function whose outermost name starts with YX, XY, ARD or
# CG, ChannelManager, or namespace yx), never a template instance of the
# standard library or spdlog that would be looked up at every load.
foreign=$(nm -DC --defined-only "$lib" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' |
  sed -E 's/^(typeinfo name for |typeinfo for |vtable for |VTT for |non-virtual thunk to |virtual thunk to )//' |
  grep -vE '^(YX|XY|ARD|CG|ChannelManager\b|yx::)' || true)
echo "install: $(grep -c . <<<"$foreign" || true) exported names outside the public interface"
if [ -n "$foreign" ]; then
  head -n 5 <<<"$foreign" >&2
  echo "install: the installed library exports names that are not its public interface" >&2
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
private_members=$(python3 "$root/scripts/private_exports.py" "$lib" "$incdir")
echo "install: $(grep -c . <<<"$private_members" || true) exported private member functions"
if [ -n "$private_members" ]; then
  head -n 5 <<<"$private_members" >&2
  echo "install: the installed library exports private member functions" >&2
  exit 1
fi

# Loading the library loads no image or video library, nor GStreamer or libnice,
# nor the phone-number library with ICU, nor libcurl, nor libsecret with GIO and
# GLib: they are the media module's, the call module's, the phone module's, the
# HTTP module's and the keychain module's,
# installed beside the library and opened on first use. An image written and a number found valid through the installed
# library show that it finds the media and phone modules there; the host
# client's call below, that it finds the call module (and its address-book
# import parses through the phone module). Each module exports its entry only,
# so nothing of the SDK's it carries can stand in for the library's own.
heavy=$(readelf -d "$lib" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' |
  grep -E '^lib(av(format|codec|util)|swscale|vips|gst|nice|phonenumber|icu|curl|secret|gio|gobject|glib|gmodule|gcrypt)' || true)
if [ -n "$heavy" ]; then
  echo "install: the library needs the media, call, phone-number, HTTP or keychain stack when it loads: $(tr '\n' ' ' <<<"$heavy")" >&2
  exit 1
fi
# The modules carry the library's version as its SONAME does (libyxsdk.so.0.2:
# libyxsdk-media.so.0.2), so two minors installed side by side share none.
suffix=${soname#libyxsdk}
for module in "libyxsdk-media$suffix:yx_media_module_open" "libyxsdk-call$suffix:yx_call_module_open" \
  "libyxsdk-phone$suffix:yx_phone_module_open" "libyxsdk-http$suffix:yx_http_module_open" \
  "libyxsdk-keychain$suffix:yx_keychain_module_open"; do
  file=$(dirname "$lib")/${module%%:*}
  if [ ! -f "$file" ]; then
    echo "install: no ${module%%:*} beside $(basename "$lib")" >&2
    exit 1
  fi
  exports=$(nm -D --defined-only "$file" | awk '{print $3}' | grep -v -x -e "${module##*:}" -e '_init' -e '_fini' || true)
  if [ -n "$exports" ]; then
    echo "install: ${module%%:*} exports more than its entry: $(head -n 3 <<<"$exports" | tr '\n' ' ')" >&2
    exit 1
  fi
done
# One program for both: it writes the image, and its status says whether the
# number was found valid.
printf '%s\n' '#include <ARDUtilities.h>' '#include <YXContactStore.h>' \
  'int main(int argc, char** argv) { ARDImage i; i.width = 1; i.height = 1; i.rgba = {1, 2, 3, 255};' \
  '  CGImageWriteToFile(&i, argc > 1 ? argv[1] : "x.png");' \
  '  return YXContactStore::isValidPhoneNumber_defaultRegion("+442070313000", "GB") ? 0 : 1; }' \
  >"$work/modules.cpp"
c++ -std=c++20 -I"$incdir" -o "$work/modules" "$work/modules.cpp" -L"$(dirname "$lib")" -lyxsdk \
  -Wl,-rpath,"$(dirname "$lib")"
phone_found=yes
"$work/modules" "$work/image.png" >/dev/null 2>&1 || phone_found=no
if [ ! -s "$work/image.png" ]; then
  echo "install: the installed library wrote no image (media module not found?)" >&2
  exit 1
fi
if [ "$phone_found" != yes ]; then
  echo "install: the installed library found no number valid (phone module not found?)" >&2
  exit 1
fi
# A request to a closed local port fails in the transport, not for want of the
# HTTP module: the installed library opens it beside itself.
printf '%s\n' '#include <ARDUtilities.h>' '#include <cstdio>' '#include <future>' \
  'int main() { ARDHTTPRequest r; r.url = "http://127.0.0.1:1/"; r.timeoutSeconds = 10;' \
  '  std::promise<int> done;' \
  '  ARDUtilities::sendAsyncRequest_completionHandler(r, [&](const ARDHTTPResponse*,' \
  '      const std::vector<std::uint8_t>&, const ARDHTTPError* e) {' \
  '    if (e) std::printf("%d %s\n", e->code, e->description.c_str());' \
  '    done.set_value(e && e->description.find("not loaded") == std::string::npos ? 0 : 1); });' \
  '  return done.get_future().get(); }' >"$work/http.cpp"
c++ -std=c++20 -I"$incdir" -o "$work/http" "$work/http.cpp" -L"$(dirname "$lib")" -lyxsdk \
  -Wl,-rpath,"$(dirname "$lib")"
if ! "$work/http" >"$work/http.out" 2>&1; then
  cat "$work/http.out" >&2
  echo "install: the installed library made no HTTP request (HTTP module not found?)" >&2
  exit 1
fi
echo "install: the media, call, phone and HTTP modules load beside the library, not with it"

# The library looks for its modules beside itself only: no folder of the build
# tree is compiled in (a program of the build tree has one of its own).
build_src=$(cd "$build" && pwd -P)/src
if grep -qaF "$build_src" "$lib"; then
  echo "install: the installed library holds the build folder $build_src" >&2
  exit 1
fi
# Nor any other path of the machine it was built on: the shipped code names
# its source files from the source folder's root (the log's call sites).
source_root=$(cd "$root" && pwd -P)
for shipped in "$lib" "$(dirname "$lib")"/libyxsdk-*.so.*; do
  if grep -qaF "$source_root/" "$shipped"; then
    echo "install: $(basename "$shipped") holds paths of the source folder $source_root:" >&2
    strings "$shipped" | grep -F "$source_root/" | head -5 >&2
    exit 1
  fi
done

# Moved: the library and its modules copied to another prefix, the original out
# of reach, found through a relative LD_LIBRARY_PATH from the new prefix: the
# modules load from the new place. Then a module of another build (its build
# identity changed, as another build's interface changes it) and another
# module's file in the media module's place: both are refused, as missing.
moved=$work/moved
mkdir -p "$moved"
cp -a "$(dirname "$lib")" "$moved/lib"
c++ -std=c++20 -I"$incdir" -o "$work/modules-moved" "$work/modules.cpp" -L"$moved/lib" -lyxsdk
mv "$prefix" "$prefix.away"
status=0
(cd "$moved" && LD_LIBRARY_PATH=lib "$work/modules-moved" "$work/moved.png") >"$work/moved.out" 2>&1 ||
  status=$?
if [ "$status" != 0 ] || [ ! -s "$work/moved.png" ]; then
  cat "$work/moved.out" >&2
  mv "$prefix.away" "$prefix"
  echo "install: the moved library did not load its modules from the new place" >&2
  exit 1
fi
python3 - "$moved/lib/libyxsdk-phone$suffix" <<'EOF_PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
m = re.search(rb'yxsdk-phone [0-9.]+ [0-9a-f]{24}', data)
if not m:
    sys.exit('install: no build identity in ' + sys.argv[1])
i = m.end() - 1
data = data[:i] + (b'1' if data[i:i + 1] == b'0' else b'0') + data[i + 1:]
open(sys.argv[1], 'wb').write(data)
EOF_PY
# The program's status says whether the number was found valid, its image
# whether the media module opened.
status=0
(cd "$moved" && LD_LIBRARY_PATH=lib "$work/modules-moved" "$work/refused-phone.png") >/dev/null 2>&1 ||
  status=$?
if [ "$status" = 0 ] || [ ! -s "$work/refused-phone.png" ]; then
  mv "$prefix.away" "$prefix"
  echo "install: a phone module of another build was not refused (status $status)" >&2
  exit 1
fi
cp "$moved/lib/libyxsdk-call$suffix" "$moved/lib/libyxsdk-media$suffix"
(cd "$moved" && LD_LIBRARY_PATH=lib "$work/modules-moved" "$work/refused-media.png") >/dev/null 2>&1 ||
  true
mv "$prefix.away" "$prefix"
if [ -e "$work/refused-media.png" ]; then
  echo "install: the call module's file was opened as the media module" >&2
  exit 1
fi
echo "install: the modules load from a moved prefix; another build's module is refused"

echo "install: host through find_package(YXSDK)"
cmake -S "$root/tests/install" -B "$work/cmake-host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
"$work/cmake-host/yx_host" "$work"

echo "install: host through pkg-config yxsdk"
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir yxsdk)
# The libdir goes into the host's RUNPATH: the prefix's own, absolute and clean;
# a copy of the prefix finds its own with --define-prefix.
cp -a "$prefix" "$work/moved"
moved=$(PKG_CONFIG_PATH=$work/moved/${pcdir#"$prefix"/} pkg-config --define-prefix --variable=libdir yxsdk)
rm -rf "$work/moved"
if [ "$libdir" != "$(dirname "$lib")" ] || [ "$moved" != "$work/moved/${libdir#"$prefix"/}" ]; then
  echo "install: pkg-config gives libdir '$libdir' (a copy: '$moved'), not $(dirname "$lib")" >&2
  exit 1
fi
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

echo "install: the example host against the relay, the client driver answering"
cmake -S "$root/examples/host" -B "$work/example-host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example-host" >/dev/null
ex=$work/example
mkdir -p "$ex/resources"
configuration() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n'
  printf '<key>YXApplicationName</key><string>Example</string>\n'
  printf '<key>YXApplicationKey</key><string>example-key</string>\n'
  printf '<key>YXTrustedCAFile</key><string>%s</string>\n' "$ca"
  printf '<key>YXCloudConfiguration</key><dict><key>YXCloudAddress</key><string>localhost</string>'
  printf '<key>YXCloudPort</key><integer>%s</integer></dict>\n</dict></plist>\n' "$port"
}
# The example host runs on the sample configuration it ships, pointed at this relay.
sed "s|<integer>4443</integer>|<integer>$port</integer>|" "$root/examples/host/VudEVEConfig.plist" \
  >"$ex/resources/VudEVEConfig.plist"
cp "$ca" "$ex/resources/relay-ca.pem"
configuration >"$ex/peer.plist"
# Waits up to 30 s for a line matching the pattern in the file.
wait_line() {
  for _ in $(seq 1 300); do
    if grep -q -- "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "install: no '$2' in $(basename "$1")" >&2
  cat "$1" >&2 || true
  return 1
}
mkfifo "$ex/peer.in" "$ex/code.in"
"$driver" --config "$ex/peer.plist" --login 15550002 --password pw-b --documents "$ex/peer" \
  <"$ex/peer.in" >"$ex/peer.out" 2>/dev/null &
peer_pid=$!
exec 7>"$ex/peer.in"
wait_line "$ex/peer.out" '"AppState":6'
# Its settings, caches and keyring stay in the work folder.
HOME=$ex XDG_CONFIG_HOME=$ex/config XDG_CACHE_HOME=$ex/cache DBUS_SESSION_BUS_ADDRESS=disabled: \
  timeout 120 "$work/example-host/yx_example_host" "$ex/resources" "$ex/documents" \
  15550005 example-pw 15550002 <"$ex/code.in" >"$ex/example.out" 2>&1 &
example_pid=$!
exec 8>"$ex/code.in"
wait_line "$relay_out" '^activation code for 15550005: '
sed -n 's/^activation code for 15550005: //p' "$relay_out" | tail -n 1 >&8
exec 8>&-
wait_line "$ex/peer.out" 'hello from the example'
printf '{"cmd":"text","to":"15550005","text":"hello example"}\n' >&7
status=0
wait "$example_pid" || status=$?
example_pid=
cat "$ex/example.out"
printf '{"cmd":"quit"}\n' >&7
exec 7>&-
wait "$peer_pid" 2>/dev/null || true
peer_pid=
if [ "$status" != 0 ]; then
  echo "install: the example host failed (status $status)" >&2
  exit 1
fi
# With the default settings the SDK's console lines name no one: the only
# numbers are the example's own "chat list:" line.
if grep -v '^chat list: ' "$ex/example.out" | grep -E '1555000[0-9]'; then
  echo "install: the SDK's console showed a phone number" >&2
  exit 1
fi
