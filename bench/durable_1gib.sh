#!/usr/bin/env bash
# What "saved" on disk costs, on 1 GiB files: a batch of 3 stamped copies (vantrelle-batch, which flushes
# each copy and its folder before printing its line) against `cp` followed by `sync` of each copy, and a
# re-tag of the title (mp4tag set, flushed) against AtomicParsley's (--overWrite, which does not flush,
# timed alone and followed by `sync` of the file). Best of 3; `sync` before every run.
#
#   bench/durable_1gib.sh [BUILD_DIR] [WORK_DIR]
#
# WORK_DIR needs about 6 GiB free.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common_1gib.sh

cp_sync_3() { for i in 1 2 3; do cp "$1" "$work/out/cp$i.mp4" && sync "$work/out/cp$i.mp4"; done; }
atomicparsley_sync() { AtomicParsley "$1" --title "$2" --overWrite && sync "$1"; }
export -f cp_sync_3 atomicparsley_sync

fresh_target() { rm -f "$work"/target*.mp4; cp --reflink=never "$1" "$work/target.mp4"; }

printf '%-12s %-44s %10s %10s\n' file job "ours (s)" "theirs (s)"
for name in faststart moov_at_end; do
  file=$work/$name.mp4
  read -r ours _ < <(cd "$work/out" && best_of_3 'rm -f "$work"/out-*.mp4' "$batch" --count 3 --title "Benchmark" "$file")
  rm -f "$work"/out-*.mp4
  read -r theirs _ < <(best_of_3 'rm -f "$work"/out/*' bash -c 'cp_sync_3 "$0"' "$file")
  rm -f "$work"/out/*
  printf '%-12s %-44s %10.2f %10.2f\n' "$name" "batch of 3 / cp + sync of each" "$ours" "$theirs"
  # A re-tag: the file already carries a title, and the new one fits where the old one stands.
  fresh_target "$file"
  "$tool" set "$work/target.mp4" "(c)nam=First title" >/dev/null
  AtomicParsley "$work/target.mp4" --title "First title" --overWrite >/dev/null
  read -r ours _ < <(best_of_3 ':' "$tool" set "$work/target.mp4" "(c)nam=Re-tagged title")
  read -r theirs _ < <(best_of_3 ':' AtomicParsley "$work/target.mp4" --title "Re-tagged title" --overWrite)
  printf '%-12s %-44s %10.3f %10.3f\n' "$name" "re-tag / AtomicParsley" "$ours" "$theirs"
  read -r theirs _ < <(best_of_3 ':' bash -c 'atomicparsley_sync "$0" "$1"' "$work/target.mp4" "Re-tagged title")
  printf '%-12s %-44s %10s %10.3f\n' "$name" "re-tag / AtomicParsley + sync of the file" "" "$theirs"
done
