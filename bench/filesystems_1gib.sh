#!/usr/bin/env bash
# Runs bench/batch_1gib.sh on fresh loop-mounted ext4, XFS and btrfs images (root only), on the same two
# 1 GiB files made once: where the file system shares extents, the stamped copies are set against
# `cp --reflink=always`, time and disk space.
#
#   sudo bench/filesystems_1gib.sh [BUILD_DIR] [IMAGE_DIR]
#
# IMAGE_DIR (default /var/tmp) holds the media and the sparse 12 GiB images while they run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
images=$(mktemp -d "${2:-/var/tmp}/mp4tag-fs-bench.XXXXXX")
mnt=$images/mnt
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  rm -rf "$images"
}
trap cleanup EXIT
mkdir -p "$mnt" "$images/media"

# The media, made once (the batch script makes and removes its own work folder on each image).
(work=$images/media && source bench/common_1gib.sh "$build" "$work" && trap - EXIT)

for fs in ext4 xfs btrfs; do
  image=$images/$fs.img
  truncate -s 12G "$image"
  case $fs in
    ext4) mkfs.ext4 -q -F "$image" ;;
    xfs) mkfs.xfs -q -f -m reflink=1 "$image" ;;
    btrfs) mkfs.btrfs -q -f "$image" ;;
  esac
  mount -o loop "$image" "$mnt"
  BENCH_MEDIA_DIR=$images/media bench/batch_1gib.sh "$build" "$mnt/work" | { [ "$fs" = ext4 ] && cat || tail -n +2; }
  umount "$mnt"
  rm -f "$image"
done
