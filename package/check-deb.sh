#!/usr/bin/env bash
# Makes the .debs of a build, checks them with lintian (no errors, no warnings), unpacks them into a scratch
# root as dpkg would install them, and runs what they installed: both commands on a real video, the window
# under Qt's offscreen platform, and the outside project of tests/consumer built against the installed
# library with find_package and with pkg-config (both link the shared library), and the static library.
# Usage: check-deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "deb test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb() { echo "$work/out/$1_${version}_$arch.deb"; }
for package in libmp4tag1 libmp4tag-dev vantrelle-tools vantrelle; do
  [ -f "$(deb $package)" ] || fail "no package $package; made: $(ls "$work/out"/*.deb)"
done
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 4 ] || fail "more packages than four: ${debs[*]}"
field() { dpkg-deb --field "$(deb "$1")" "$2"; }
[[ $(field vantrelle Depends) == *libqt6widgets6* ]] || fail "vantrelle: no dependency on Qt"
[[ $(field vantrelle-tools Depends) != *libqt6* ]] || fail "vantrelle-tools depends on Qt"
[[ $(field libmp4tag-dev Depends) == *"libmp4tag1 (= $version)"* ]] ||
  fail "libmp4tag-dev: $(field libmp4tag-dev Depends)"
dpkg-deb --ctrl-tarfile "$(deb libmp4tag1)" | tar -t | grep -x './triggers' >/dev/null ||
  fail "libmp4tag1: no ldconfig trigger"
dpkg-deb --info "$(deb libmp4tag1)" shlibs | grep -q "^libmp4tag 1 libmp4tag1" || fail "libmp4tag1: no shlibs"

# What Debian checks before it takes a package; as root lintian says it would rather not be.
lintian --fail-on error,warning "${debs[@]}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian"; }

root=$work/root
for package in libmp4tag1 libmp4tag-dev vantrelle-tools vantrelle; do dpkg -x "$(deb $package)" "$root"; done
usr=$root/usr
libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
in_package() {  # PACKAGE PATH-UNDER-USR
  dpkg-deb --contents "$(deb "$1")" | grep " \./usr/$2\( ->.*\)\?$" >/dev/null || fail "$1 lacks /usr/$2"
}
for file in bin/vantrelle share/applications/vantrelle.desktop share/icons/hicolor/scalable/apps/vantrelle.svg \
            share/man/man1/vantrelle.1.gz; do
  in_package vantrelle "$file"
done
for file in bin/vantrelle-batch bin/mp4tag share/man/man1/mp4tag.1.gz share/man/man1/vantrelle-batch.1.gz; do
  in_package vantrelle-tools "$file"
done
for file in $libdir/libmp4tag.so.1 $libdir/libmp4tag.so.1.0.0; do in_package libmp4tag1 "$file"; done
for file in include/mp4tag/mp4tag.h include/mp4tag/tag.h $libdir/libmp4tag.so $libdir/libmp4tag.a \
            $libdir/pkgconfig/mp4tag.pc $libdir/cmake/mp4tag/mp4tagConfig.cmake \
            share/doc/libmp4tag-dev/html/index.html; do
  in_package libmp4tag-dev "$file"
done
for package in libmp4tag1 libmp4tag-dev vantrelle-tools vantrelle; do
  in_package $package share/doc/$package/copyright
  in_package $package share/doc/$package/changelog.gz
done
grep -q '^Exec=vantrelle %f$' "$usr/share/applications/vantrelle.desktop" || fail "desktop entry"
for type in video/mp4 video/quicktime audio/mp4 audio/x-m4a video/x-m4v video/3gpp; do
  grep -q "^MimeType=.*$type;" "$usr/share/applications/vantrelle.desktop" || fail "desktop entry opens no $type"
done
grep -q '^Icon=vantrelle$' "$usr/share/applications/vantrelle.desktop" || fail "desktop entry icon"
man -l "$usr/share/man/man1/mp4tag.1.gz" 2>/dev/null | grep -q "mp4tag show" || fail "mp4tag man page"
man -l "$usr/share/man/man1/vantrelle-batch.1.gz" 2>/dev/null | grep -q -- "--count" || fail "vantrelle-batch man page"
man -l "$usr/share/man/man1/vantrelle.1.gz" 2>/dev/null | grep -q "vantrelle-batch(1)" || fail "vantrelle man page"

export LD_LIBRARY_PATH=$usr/$libdir
"$usr/bin/mp4tag" --version | grep -q "^mp4tag 1\." || fail "mp4tag --version"
"$usr/bin/vantrelle-batch" --version | grep -q "^vantrelle-batch " || fail "vantrelle-batch --version"

clip=$work/clip.mp4
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 -metadata title="Consumer clip" "$clip"
mkdir "$work/clips"
copies=$(cd "$work/clips" && "$usr/bin/vantrelle-batch" --count 2 --title "From the package" "$clip")
[ "$(printf '%s\n' "$copies" | wc -l)" -eq 2 ] || fail "vantrelle-batch made: $copies"
while read -r copy; do
  [ "$("$usr/bin/mp4tag" get "$copy" title)" = "From the package" ] || fail "copy $copy not stamped"
done <<<"$copies"

# The window starts and stays up until it is stopped.
set +e
QT_QPA_PLATFORM=offscreen timeout 3 "$usr/bin/vantrelle" >"$work/window.log" 2>&1
status=$?
set -e
[ $status -eq 124 ] || { cat "$work/window.log"; fail "the window ended by itself ($status)"; }

# The outside project against the installed packages: find_package and pkg-config both give the shared
# library, and the static one links too.
consumer=$source_dir/tests/consumer/project
cover=$work/cover.png
ffmpeg -v error -f lavfi -i color=red:size=16x16 -frames:v 1 "$cover"
expected="title: Consumer clip
copy: track 3/12, 1 image, stamped by mp4tag 1.0.0"
check() {  # NAME PROGRAM
  rm -f "$work/copy.mp4"
  [ "$("$2" "$clip" "$cover" "$work/copy.mp4")" = "$expected" ] || fail "$1: the program failed"
}
needs_shared() {  # NAME PROGRAM
  readelf -d "$2" | grep -q 'NEEDED.*\[libmp4tag\.so\.1\]' || fail "$1 does not link libmp4tag.so.1"
}
# A library built with the sanitizers needs them in the program too.
sanitize=()
if grep -q '^VANTRELLE_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then sanitize=("-fsanitize=address,undefined"); fi
cmake -S "$consumer" -B "$work/found" -G Ninja -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_CXX_FLAGS="${sanitize[*]}" \
  >"$work/found.log" 2>&1 || { cat "$work/found.log"; fail "find_package configure"; }
cmake --build "$work/found" >>"$work/found.log" 2>&1 || { cat "$work/found.log"; fail "find_package build"; }
needs_shared find_package "$work/found/consumer"
check find_package "$work/found/consumer"

export PKG_CONFIG_PATH=$usr/$libdir/pkgconfig
pkg-config --cflags mp4tag | grep -q -- "-std=c++20" || fail "pkg-config Cflags: $(pkg-config --cflags mp4tag)"
# shellcheck disable=SC2046
g++ "${sanitize[@]}" $(pkg-config --cflags mp4tag) "$consumer/main.cpp" $(pkg-config --libs mp4tag) \
  -o "$work/pkgconfig-consumer" || fail "pkg-config build"
needs_shared pkg-config "$work/pkgconfig-consumer"
check pkg-config "$work/pkgconfig-consumer"

# shellcheck disable=SC2046
g++ "${sanitize[@]}" $(pkg-config --cflags mp4tag) "$consumer/main.cpp" "$usr/$libdir/libmp4tag.a" \
  -o "$work/static-consumer" || fail "static build"
! readelf -d "$work/static-consumer" | grep -q 'libmp4tag' || fail "the static build links libmp4tag.so"
check static "$work/static-consumer"
echo "deb test: $(cd "$work/out" && echo *.deb) lintian-clean, install and run"
