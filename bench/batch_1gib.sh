#!/usr/bin/env bash
# Times the product's main job on a 1 GiB faststart file against `cp` in the same run: a batch of 3
# stamped copies (vantrelle-batch) against three `cp`, and a first `mp4tag set` (a rewrite) against `cp`
# followed by `sync`; moov in front and at the end. Best of 3; peak memory from GNU time.
#
#   bench/batch_1gib.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds the release programs (default build/release, built if missing); WORK_DIR needs about
# 6 GiB free (default a fresh directory under /var/tmp, which is on the same file system as the copies).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
work=${2:-$(mktemp -d /var/tmp/mp4tag-bench.XXXXXX)}
root=$(pwd)
batch=$root/$build/tools/vantrelle-batch/vantrelle-batch
tool=$root/$build/tools/mp4tag/mp4tag
if [ ! -x "$batch" ] || [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vantrelle-batch mp4tag-cli
fi
mkdir -p "$work/out"
trap 'rm -rf "$work"' EXIT

# Prints "SECONDS PEAK_KIB" of one run of the command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
# Prints the best "SECONDS PEAK_KIB" of three runs; `$1` is run before each to clean up.
best_of_3() {
  local cleanup=$1 best="" line
  shift
  for _ in 1 2 3; do
    eval "$cleanup"
    sync  # neither side pays for the other's write-back
    line=$(measure "$@")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

source bench/make_1gib_files.sh

three_cp() { for i in 1 2 3; do cp "$1" "$work/out/cp$i.mp4"; done; }
cp_sync() { cp "$1" "$work/copy.mp4" && sync "$work/copy.mp4"; }
set_first() { cp --reflink=never "$1" "$work/target.mp4" && sync "$work/target.mp4"; }
export -f three_cp cp_sync
export work

printf '%-12s %-28s %10s %10s %14s\n' file job "ours (s)" "cp (s)" "ours peak KiB"
for name in faststart moov_at_end; do
  file=$work/$name.mp4
  # The copies are named after the working directory: $work/out-{GUID}.mp4.
  read -r ours_s ours_kib < <(cd "$work/out" && best_of_3 'rm -f "$work"/out-*.mp4' "$batch" --count 3 --title "Benchmark" "$file")
  read -r cp_s _ < <(best_of_3 'rm -f "$work"/out/*' bash -c 'three_cp "$0"' "$file")
  printf '%-12s %-28s %10.2f %10.2f %14s\n' "$name" "batch of 3 / three cp" "$ours_s" "$cp_s" "$ours_kib"
  read -r ours_s ours_kib < <(best_of_3 'set_first "$file"' "$tool" set "$work/target.mp4" "(c)nam=Benchmark title")
  read -r cp_s _ < <(best_of_3 'rm -f "$work/copy.mp4"' bash -c 'cp_sync "$0"' "$file")
  printf '%-12s %-28s %10.2f %10.2f %14s\n' "$name" "first set / cp + sync" "$ours_s" "$cp_s" "$ours_kib"
done
