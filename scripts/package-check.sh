#!/usr/bin/env bash
# Checks what another team gets: installs the build (build/ or $BUILD_DIR) into a scratch prefix,
# builds examples/cpp-host against that install alone, runs both example hosts against the
# installed lanternview (frames as BMP, then in shared memory), then builds the Debian packages and checks their files and dependencies.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lv-package-check-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "package-check: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"
for f in bin/lanternview bin/lanternview-host include/lanternview/host_session.h \
         share/man/man1/lanternview.1.gz share/man/man1/lanternview-host.1.gz share/lanternview/pages/demo.html; do
  [ -e "$prefix/$f" ] || fail "the install lacks $f"
done
libdir=$(dirname "$(find "$prefix" -name liblanternview-host.a | head -n 1)")
[ -f "$libdir/cmake/lanternview/lanternviewConfig.cmake" ] || fail "no CMake package beside the library"
[ -f "$libdir/pkgconfig/lanternview-host.pc" ] || fail "no pkg-config file beside the library"

version=$("$prefix/bin/lanternview" --version) || fail "the installed lanternview does not answer --version"
grep -q -x "lanternview [0-9.]*" <<<"$version" || fail "the installed lanternview gives no version: $version"

step "build examples/cpp-host against the install"
cmake -S "$root/examples/cpp-host" -B "$scratch/cpp-host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$scratch/cpp-host.log" ||
  { cat "$scratch/cpp-host.log"; fail "the example does not configure"; }
cmake --build "$scratch/cpp-host" || fail "the example does not build"
# Built from the install only: nothing of the source tree's code or the build's libraries.
if grep -E -- "-I *$root/(src|tools)|$build/" "$scratch/cpp-host/compile_commands.json" \
     "$scratch/cpp-host/build.ninja"; then
  fail "the example was built against the source tree"
fi
# The same with pkg-config: headers and link line from the .pc file alone.
PKG_CONFIG_PATH=$libdir/pkgconfig g++ -std=c++20 -o "$scratch/cpp-host-pc" "$root/examples/cpp-host/main.cpp" \
  -DLANTERNVIEW_EXECUTABLE="\"$prefix/bin/lanternview\"" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs lanternview-host) ||
  fail "the example does not build with pkg-config"

# Both examples run the installed lanternview; it keeps its files in the user's cache folder.
export XDG_CACHE_HOME=$scratch/cache
# Each in both frame transports: BMP on the draw link, and shared memory over an inherited socket.
for transport in bmp shm; do
  step "run the C++ example ($transport)"
  flag=(); [ "$transport" = shm ] && flag=(--shm)
  timeout 300 "$scratch/cpp-host/cpp-host" "${flag[@]}" "file://$prefix/share/lanternview/pages/demo.html" \
    "$scratch/cpp-$transport.png" || fail "the C++ example failed over $transport (exit code $?)"
  step "run the Python example ($transport)"
  timeout 300 python3 "$root/examples/python-host/host.py" --lanternview "$prefix/bin/lanternview" \
    --transport "$transport" --out "$scratch/python-$transport.png" ||
    fail "the Python example failed over $transport (exit code $?)"
done
for png in "$scratch"/cpp-*.png "$scratch"/python-*.png; do
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
done
[ -s "$XDG_CACHE_HOME/lanternview/lanternview.log" ] || fail "no log in the user's cache folder"
extra=$(ls "$prefix/bin" | grep -v -x -e lanternview -e lanternview-host || true)
[ -z "$extra" ] || fail "lanternview wrote into its bin folder: $extra"

step "build the Debian packages"
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/deb" > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
runtime=$(ls "$scratch"/deb/lanternview_*.deb)
dev=$(ls "$scratch"/deb/lanternview-dev_*.deb)
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
expect_files() {
  local deb=$1; shift
  local listing; listing=$(contents "$deb")
  for f in "$@"; do grep -q -x -- "$f" <<<"$listing" || fail "$(basename "$deb") lacks $f"; done
}
expect_files "$runtime" /usr/bin/lanternview /usr/bin/lanternview-host /usr/share/man/man1/lanternview.1.gz \
  /usr/share/man/man1/lanternview-host.1.gz /usr/share/lanternview/pages/demo.html
expect_files "$dev" /usr/include/lanternview/host_session.h /usr/include/lanternview/frame.h \
  /usr/include/lanternview/commands.h /usr/include/lanternview/host_server.h \
  /usr/include/lanternview/lanternview_process.h /usr/include/lanternview/frame_socket.h \
  /usr/include/lanternview/shared_frames.h
grep -q -E '^/usr/lib/.*liblanternview-host\.a$' <<<"$(contents "$dev")" || fail "the dev package lacks the library"
grep -q -E '^/usr/lib/.*cmake/lanternview/lanternviewConfig\.cmake$' <<<"$(contents "$dev")" ||
  fail "the dev package lacks the CMake package"
grep -q -E '^/usr/lib/.*pkgconfig/lanternview-host\.pc$' <<<"$(contents "$dev")" ||
  fail "the dev package lacks the pkg-config file"
if contents "$runtime" | grep -E '^/usr/(include|lib)/'; then fail "the runtime package carries the kit"; fi

depends=$(dpkg-deb -f "$runtime" Depends)
echo "Depends: $depends"
for p in chromium xvfb libqt6core6 libqt6gui6 libqt6widgets6 libxml2 libpng16-16 fonts-noto-cjk \
         fonts-noto-color-emoji libc6 libstdc\\+\\+6 libx11-6 libxdamage1 libxtst6; do
  grep -q -E "(^|, )$p( |,|$)" <<<"$depends" || fail "the package does not depend on $p"
done
dev_depends=$(dpkg-deb -f "$dev" Depends)
for p in lanternview libpng-dev libxml2-dev; do
  grep -q -E "(^|, )$p( |,|$)" <<<"$dev_depends" || fail "the dev package does not depend on $p"
done
echo "package-check: the install, both example hosts and the packages are as intended"
