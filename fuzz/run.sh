#!/bin/sh
# Builds the fuzz targets with clang and runs each one: fuzz/run.sh [seconds per target]
# Crashes land in build/fuzz/ as crash-*; turn each into a case of the reader's or the
# chunk-offset tests.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-120}
build=build/fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTRELLE_SANITIZE=ON -DVANTRELLE_FUZZ=ON -DVANTRELLE_BUILD_APP=OFF -DVANTRELLE_BUILD_TESTS=OFF
cmake --build "$build" -j2 --target load_fuzzer chunkoffsets_fuzzer save_fuzzer journal_fuzzer

# Seeds: small real files from ffmpeg, one with its moov at the end, one with it in front.
seeds="$build/seeds"
mkdir -p "$seeds"
ffmpeg -v error -y -f lavfi -i sine=duration=0.2 -c:a aac -metadata title=Title -metadata comment=Note \
  "$seeds/moov-at-end.m4a"
ffmpeg -v error -y -f lavfi -i sine=duration=0.2 -c:a aac -metadata title=Title -movflags +faststart \
  "$seeds/faststart.m4a"

for target in load chunkoffsets save journal; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  (cd "$build" && "./fuzz/${target}_fuzzer" -dict=../../fuzz/boxes.dict -max_total_time="$seconds" \
    -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=10 "corpus/$target" seeds)
done
