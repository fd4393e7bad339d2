#!/usr/bin/env bash
# Times `mp4tag set` on 1 GiB files against `cp` of the same file in the same run:
# the first save (the list does not fit) and a second save (in place), for a
# +faststart file (moov in front of the media) and a moov-at-end file, in
# WORK_DIR, and for the +faststart file once more on tmpfs, which cannot insert
# blocks into a file: there the first save writes the whole new file beside the
# old one, where WORK_DIR's file system (ext4, XFS) lets it insert blocks in
# front of the media instead.
#
#   bench/save_1gib.sh [BUILD_DIR] [WORK_DIR]
#
# WORK_DIR needs about 4 GiB free; the tmpfs row runs when /dev/shm is tmpfs with 2.5 GiB free, the cold row
# (the page cache dropped before each step) when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common_1gib.sh
shm=
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
   [ "$(df --output=avail -k /dev/shm | tail -1)" -gt $((2560 * 1024)) ]; then
  shm=$(mktemp -d /dev/shm/mp4tag-bench.XXXXXX)
fi
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT

seconds() { # runs the command and prints how long it took
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

printf '%-12s %-10s %6s %8s %14s %14s %10s\n' file "file sys" MiB "cp (s)" "1st save (s)" "2nd save (s)" "1st / cp"
run() { # DIRECTORY NAME: times cp and two saves of $work/NAME.mp4, copied into DIRECTORY first
  local dir=$1 name=$2 file copy first second
  file=$dir/$name.mp4
  [ "$dir" = "$work" ] || cp "$work/$name.mp4" "$file"
  sync
  copy=$(seconds cp "$file" "$dir/copy.mp4")
  rm -f "$dir/copy.mp4"
  first=$(seconds "$tool" set "$file" "(c)nam=Benchmark title" "(c)day=2026")
  second=$(seconds "$tool" set "$file" "(c)nam=Benchmark title 2" "(c)day=2027")
  printf '%-12s %-10s %6s %8.2f %14.3f %14.3f %10s\n' "$name" "$(df --output=fstype "$dir" | tail -1)" \
    $(( $(stat -c %s "$file") / 1048576 )) "$copy" "$first" "$second" "$(ratio "$first" "$copy")"
  [ "$dir" = "$work" ] || rm -f "$file"
}
cold() { # NAME: the same with the page cache dropped before each step, as for a file not read lately
  local name=$1 file=$work/cold.mp4 copy first second
  cp --reflink=never "$work/$name.mp4" "$file"
  sync; echo 3 >/proc/sys/vm/drop_caches
  copy=$(seconds cp "$file" "$work/copy.mp4")
  rm -f "$work/copy.mp4"
  sync; echo 3 >/proc/sys/vm/drop_caches
  first=$(seconds "$tool" set "$file" "(c)nam=Benchmark title" "(c)day=2026")
  sync; echo 3 >/proc/sys/vm/drop_caches
  second=$(seconds "$tool" set "$file" "(c)nam=Benchmark title 2" "(c)day=2027")
  printf '%-12s %-10s %6s %8.2f %14.3f %14.3f %10s\n' "$name" "$(df --output=fstype "$work" | tail -1) cold" \
    $(( $(stat -c %s "$file") / 1048576 )) "$copy" "$first" "$second" "$(ratio "$first" "$copy")"
  rm -f "$file"
}
[ -z "$shm" ] || run "$shm" faststart # first, while the file in WORK_DIR is as ffmpeg made it
# Dropping the page cache needs root.
[ ! -w /proc/sys/vm/drop_caches ] || cold faststart
run "$work" faststart
run "$work" moov_at_end
