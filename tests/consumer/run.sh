#!/usr/bin/env bash
# From the source tree alone: a shared build of the library and the programs is installed into a fresh
# prefix; a small outside project is built against it with find_package and with pkg-config, and from the
# source tree with add_subdirectory; each build runs on a file that ffmpeg makes.
# Usage: run.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "consumer test: $*" >&2; exit 1; }

cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DVANTRELLE_BUILD_TESTS=OFF -DVANTRELLE_BUILD_APP=OFF >"$work/configure.log" || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" -j2 >"$work/build.log" || { tail -50 "$work/build.log"; fail "build"; }
cmake --install "$work/build" --prefix "$prefix" >/dev/null

# The include root holds the library's public headers alone.
[ "$(ls "$prefix/include")" = mp4tag ] || fail "include root holds: $(ls "$prefix/include")"
for internal in bigendian.h boxheader.h chunkoffsets.h filepath.h ownedlist.h offsettables.h; do
  [ ! -e "$prefix/include/mp4tag/$internal" ] || fail "internal header $internal installed"
done
# A versioned shared library that exports the public API and nothing of the internals.
library=$(ls "$prefix"/lib*/libmp4tag.so.1.* | head -n1)
readelf -d "$library" | grep -q 'SONAME.*\[libmp4tag\.so\.1\]' || fail "no SONAME libmp4tag.so.1"
exports=$(nm -D -C --defined-only "$library")
grep -q 'mp4tag::TMP4Tag::LoadFromFile' <<<"$exports" || fail "LoadFromFile not exported"
! grep -q 'PatchStcoOffsets\|ChangeFileExt\|ReadBoxHeader' <<<"$exports" || fail "internal names exported"

clip=$work/clip.mp4
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 -shortest \
  -c:v libx264 -c:a aac -metadata title="Consumer clip" "$clip"
cover=$work/cover.png
ffmpeg -v error -f lavfi -i color=red:size=16x16 -frames:v 1 "$cover"
expected="title: Consumer clip
copy: track 3/12, 1 image, stamped by mp4tag 1.0.0"

check() {  # NAME PROGRAM
  rm -f "$work/copy.mp4"
  output=$("$2" "$clip" "$cover" "$work/copy.mp4") || fail "$1: the program failed: $output"
  [ "$output" = "$expected" ] || fail "$1: printed: $output"
  # ffprobe reads what it stamped.
  [ "$(ffprobe -v error -show_entries format_tags=comment -of default=nw=1:nk=1 "$work/copy.mp4")" = "stamped by mp4tag 1.0.0" ] ||
    fail "$1: ffprobe does not read the comment"
  [ "$(ffprobe -v error -select_streams v:1 -show_entries stream=codec_name -of csv=p=0 "$work/copy.mp4")" = png ] ||
    fail "$1: ffprobe finds no PNG cover"
  echo "$1: ok"
}

cmake -S "$source_dir/tests/consumer/project" -B "$work/found" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/found" >/dev/null
check find_package "$work/found/consumer"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion mp4tag)" = 1.0.0 ] || fail "pkg-config does not know mp4tag 1.0.0"
# shellcheck disable=SC2046
g++ -std=c++20 "$source_dir/tests/consumer/project/main.cpp" -o "$work/pkgconfig-consumer" $(pkg-config --cflags --libs mp4tag)
LD_LIBRARY_PATH="$prefix/lib" check pkg-config "$work/pkgconfig-consumer"

cmake -S "$source_dir/tests/consumer/project" -B "$work/subdirectory" -G Ninja -DMP4TAG_SOURCE_DIR="$source_dir" >/dev/null
cmake --build "$work/subdirectory" -j2 >/dev/null
check add_subdirectory "$work/subdirectory/consumer"

# The installed command finds its library beside it.
"$prefix/bin/mp4tag" get "$clip" @nam | grep -qx "Consumer clip" || fail "installed mp4tag cannot read the title"
[ -x "$prefix/bin/vantrelle-batch" ] || fail "vantrelle-batch not installed"
echo "installed mp4tag: ok"
