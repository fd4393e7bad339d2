#!/usr/bin/env bash
# Times `mp4tag set` on 1 GiB files against `cp` of the same file in the same run:
# the first save (a rewrite) and a second save (in place), for a +faststart file
# (moov in front of the media) and a moov-at-end file.
#
#   bench/save_1gib.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds tools/mp4tag/mp4tag (default build/release, built if missing);
# WORK_DIR needs about 4 GiB free (default a fresh directory under /var/tmp).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
work=${2:-$(mktemp -d /var/tmp/mp4tag-bench.XXXXXX)}
tool=$build/tools/mp4tag/mp4tag
if [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target mp4tag-cli
fi
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

seconds() { # runs the command and prints how long it took
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# A 10-second clip of noise (it does not compress), looped by stream copy to 1 GiB.
ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -t 10 -i /dev/urandom \
  -f lavfi -i sine=duration=10 -c:v mpeg4 -q:v 2 -c:a aac -shortest "$work/clip.mp4"
clip_bytes=$(stat -c %s "$work/clip.mp4")
loops=$(( (1073741824 + clip_bytes - 1) / clip_bytes - 1 ))
ffmpeg -v error -y -stream_loop "$loops" -i "$work/clip.mp4" -c copy "$work/moov_at_end.mp4"
ffmpeg -v error -y -i "$work/moov_at_end.mp4" -c copy -movflags +faststart "$work/faststart.mp4"

printf '%-14s %10s %12s %14s %14s\n' file MiB "cp (s)" "1st save (s)" "2nd save (s)"
for name in faststart moov_at_end; do
  file=$work/$name.mp4
  mib=$(( $(stat -c %s "$file") / 1048576 ))
  sync
  copy=$(seconds cp "$file" "$work/copy.mp4")
  rm -f "$work/copy.mp4"
  first=$(seconds "$tool" set "$file" "(c)nam=Benchmark title" "(c)day=2026")
  second=$(seconds "$tool" set "$file" "(c)nam=Benchmark title 2" "(c)day=2027")
  printf '%-14s %10s %12.2f %14.2f %14.2f\n' "$name" "$mib" "$copy" "$first" "$second"
done
