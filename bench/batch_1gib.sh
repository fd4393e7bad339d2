#!/usr/bin/env bash
# Times the product's main job on 1 GiB files against `cp` in the same run: a batch of 3 stamped copies
# (vantrelle-batch) against three `cp`, and where WORK_DIR's file system shares extents (XFS, btrfs) also
# against three `cp --reflink=always`, with the disk space the copies take; and a first `mp4tag set` (a
# rewrite) against `cp` followed by `sync`. Faststart and moov-at-end files; best of 3; peak memory from GNU time.
#
#   bench/batch_1gib.sh [BUILD_DIR] [WORK_DIR]
#
# WORK_DIR needs about 6 GiB free (bench/filesystems_1gib.sh runs this script on ext4, XFS and btrfs images).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common_1gib.sh

three_cp() { for i in 1 2 3; do cp "$@" "$work/out/cp$i.mp4"; done; }
cp_sync() { cp "$1" "$work/copy.mp4" && sync "$work/copy.mp4"; }
set_first() { cp --reflink=never "$1" "$work/target.mp4" && sync "$work/target.mp4"; }
used_mib() { sync; df --output=used -B1M "$work" | tail -1; }
export -f three_cp cp_sync

reflink=
if cp --reflink=always "$work/faststart.mp4" "$work/probe.mp4" 2>/dev/null; then reflink=1; fi
rm -f "$work/probe.mp4"

# Runs `best_of_3 SETUP COMMAND...` and prints "SECONDS PEAK_KIB DISK_MIB", the disk being what the last
# run's copies take.
timed_with_disk() {
  local setup=$1 base line
  shift
  eval "$setup"
  base=$(used_mib)
  line=$(best_of_3 "$setup" "$@")
  echo "$line $(( $(used_mib) - base ))"
}

printf '%-12s %-6s %-32s %9s %9s %12s %12s %10s\n' file fs job "ours (s)" "cp (s)" "ours (MiB)" "cp (MiB)" "ours KiB"
fs=$(df --output=fstype "$work" | tail -1)
for name in faststart moov_at_end; do
  file=$work/$name.mp4
  # The copies are named after the working directory: $work/out-{GUID}.mp4.
  read -r ours_s ours_kib ours_mib < <(cd "$work/out" &&
    timed_with_disk 'rm -f "$work"/out-*.mp4' "$batch" --count 3 --title "Benchmark" "$file")
  rm -f "$work"/out-*.mp4
  read -r cp_s _ cp_mib < <(timed_with_disk 'rm -f "$work"/out/*' bash -c 'three_cp "$0"' "$file")
  printf '%-12s %-6s %-32s %9.2f %9.2f %12s %12s %10s\n' "$name" "$fs" "batch of 3 / three cp" \
    "$ours_s" "$cp_s" "$ours_mib" "$cp_mib" "$ours_kib"
  if [ -n "$reflink" ]; then
    read -r cp_s _ cp_mib < <(timed_with_disk 'rm -f "$work"/out/*' bash -c 'three_cp --reflink=always "$0"' "$file")
    printf '%-12s %-6s %-32s %9.2f %9.2f %12s %12s %10s\n' "$name" "$fs" "batch of 3 / three cp --reflink" \
      "$ours_s" "$cp_s" "$ours_mib" "$cp_mib" "$ours_kib"
  fi
  rm -f "$work"/out/*
  read -r ours_s ours_kib < <(best_of_3 'set_first "$file"' "$tool" set "$work/target.mp4" "(c)nam=Benchmark title")
  rm -f "$work/target.mp4"
  read -r cp_s _ < <(best_of_3 'rm -f "$work/copy.mp4"' bash -c 'cp_sync "$0"' "$file")
  rm -f "$work/copy.mp4"
  printf '%-12s %-6s %-32s %9.2f %9.2f %12s %12s %10s\n' "$name" "$fs" "first set / cp + sync" \
    "$ours_s" "$cp_s" "" "" "$ours_kib"
done
