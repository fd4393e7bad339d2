#!/usr/bin/env bash
# Makes the .deb of a build, unpacks it into a scratch root as dpkg would install it, and runs what it
# installed: both commands on a real video, the window under Qt's offscreen platform, and a small program
# built against the library with pkg-config alone.
# Usage: check-deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "deb test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb, found ${#debs[@]}"
deb=${debs[0]}
info=$(dpkg-deb --info "$deb")
grep -q "Package: vantrelle" <<<"$info" || fail "package name: $info"
grep -q "Depends:.*libqt6widgets6" <<<"$info" || fail "no dependency on Qt: $info"
root=$work/root
dpkg -x "$deb" "$root"
usr=$root/usr

for file in bin/vantrelle bin/vantrelle-batch bin/mp4tag \
            share/applications/vantrelle.desktop share/icons/hicolor/scalable/apps/vantrelle.svg \
            share/man/man1/mp4tag.1 share/man/man1/vantrelle-batch.1 \
            include/mp4tag/mp4tag.h include/mp4tag/tag.h lib/libmp4tag.a lib/pkgconfig/mp4tag.pc \
            lib/cmake/mp4tag/mp4tagConfig.cmake share/doc/mp4tag/html/index.html; do
  [ -e "$usr/$file" ] || fail "not installed: /usr/$file"
done
ls "$usr"/lib/libmp4tag.so.1* >/dev/null 2>&1 || fail "no shared library"
grep -q '^Exec=vantrelle %f$' "$usr/share/applications/vantrelle.desktop" || fail "desktop entry"
for type in video/mp4 video/quicktime audio/mp4 audio/x-m4a video/x-m4v video/3gpp; do
  grep -q "^MimeType=.*$type;" "$usr/share/applications/vantrelle.desktop" || fail "desktop entry opens no $type"
done
grep -q '^Icon=vantrelle$' "$usr/share/applications/vantrelle.desktop" || fail "desktop entry icon"
man -l "$usr/share/man/man1/mp4tag.1" 2>/dev/null | grep -q "mp4tag show" || fail "mp4tag man page"
man -l "$usr/share/man/man1/vantrelle-batch.1" 2>/dev/null | grep -q -- "--count" || fail "vantrelle-batch man page"

export LD_LIBRARY_PATH=$usr/lib
"$usr/bin/mp4tag" --version | grep -q "^mp4tag 1\." || fail "mp4tag --version"
"$usr/bin/vantrelle-batch" --version | grep -q "^vantrelle-batch " || fail "vantrelle-batch --version"

clip=$work/clip.mp4
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 "$clip"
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

# pkg-config alone gives what a compiler needs, the language version included.
cat >"$work/reader.cpp" <<'CPP'
#include <iostream>
#include "mp4tag/mp4tag.h"
int main(int argc, char** argv) {
  mp4tag::TMP4Tag tag;
  if (argc < 2 || tag.LoadFromFile(std::filesystem::path(argv[1])) != mp4tag::kResultOk) return 1;
  std::cout << mp4tag::ToUtf8(tag.GetText(u"©nam")) << "\n";
}
CPP
export PKG_CONFIG_PATH=$usr/lib/pkgconfig
# A library built with the sanitizers needs them in the program too.
sanitize=()
if grep -q '^VANTRELLE_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then sanitize=(-fsanitize=address,undefined); fi
pkg-config --cflags mp4tag | grep -q -- "-std=c++20" || fail "pkg-config Cflags: $(pkg-config --cflags mp4tag)"
for kind in static shared; do
  flags=$(pkg-config --libs mp4tag)
  [ $kind = static ] && flags="$usr/lib/libmp4tag.a"
  # shellcheck disable=SC2046
  g++ "${sanitize[@]}" $(pkg-config --cflags mp4tag) "$work/reader.cpp" $flags -o "$work/reader-$kind" ||
    fail "$kind build"
  [ "$("$work/reader-$kind" "$(printf '%s\n' "$copies" | head -n1)")" = "From the package" ] || fail "$kind reader"
done
echo "deb test: $(basename "$deb") installs and runs"
