# Sourced by the 1 GiB benchmarks, from the project's root, with the script's arguments:
#
#   bench/SCRIPT.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds the release programs (default build/release, built if missing); WORK_DIR (default a fresh
# directory under /var/tmp) is removed at the end. Makes $work/moov_at_end.mp4 and $work/faststart.mp4, about
# 1 GiB each, from a 10-second clip of noise (it does not compress) looped by stream copy; with
# BENCH_MEDIA_DIR set to a folder that holds both, they are copied from there instead.
build=${1:-build/release}
work=${2:-$(mktemp -d /var/tmp/mp4tag-bench.XXXXXX)}
root=$(pwd)
tool=$root/$build/tools/mp4tag/mp4tag
batch=$root/$build/tools/vantrelle-batch/vantrelle-batch
if [ ! -x "$batch" ] || [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vantrelle-batch mp4tag-cli
fi
mkdir -p "$work/out"
trap 'rm -rf "$work"' EXIT
export work

# Prints "SECONDS PEAK_KIB" of one run of the command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}
# Prints the best "SECONDS PEAK_KIB" of three runs; `$1` is evaluated before each to set up or clean up.
best_of_3() {
  local setup=$1 best="" line
  shift
  for _ in 1 2 3; do
    eval "$setup"
    sync  # neither side pays for the other's write-back
    line=$(measure "$@")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

if [ -n "${BENCH_MEDIA_DIR:-}" ]; then
  cp --reflink=never "$BENCH_MEDIA_DIR/moov_at_end.mp4" "$BENCH_MEDIA_DIR/faststart.mp4" "$work/"
else
  ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -t 10 -i /dev/urandom \
    -f lavfi -i sine=duration=10 -c:v mpeg4 -q:v 2 -c:a aac -shortest "$work/clip.mp4"
  clip_bytes=$(stat -c %s "$work/clip.mp4")
  loops=$(( (1073741824 + clip_bytes - 1) / clip_bytes - 1 ))
  ffmpeg -v error -y -stream_loop "$loops" -i "$work/clip.mp4" -c copy "$work/moov_at_end.mp4"
  ffmpeg -v error -y -i "$work/moov_at_end.mp4" -c copy -movflags +faststart "$work/faststart.mp4"
  rm -f "$work/clip.mp4"
fi
