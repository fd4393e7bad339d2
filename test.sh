#!/usr/bin/env bash
# Installs what is missing, then builds and tests, stage by stage:
#   ./test.sh                  every stage below, in order (what CI runs)
#   ./test.sh STAGE [ARGS...]  one stage; ARGS go to its ctest (for example -R Journal, -L fast)
# Stages:
#   quick       the inner loop: the fast tests of the sanitizer build (a few minutes)
#   dev         Linux with AddressSanitizer/UBSan: every test
#   dev-posix   the library's tests on the portable POSIX file-I/O back end
#   windows     64-bit Windows, cross-built with mingw-w64, tested under Wine
set -euo pipefail
cd "$(dirname "$0")"

all_stages=(dev dev-posix windows)

# Each stage: its configure preset, its test preset, and what the build is, said before it starts.
run_stage() {
  local stage=$1
  shift
  local configure=$stage
  [ "$stage" = quick ] && configure=dev
  case $configure in
    dev) echo "== Building for Linux with the sanitizers (build/dev)" ;;
    dev-posix) echo "== Building the library on the portable POSIX back end (build/dev-posix)" ;;
    windows) echo "== Cross-building for 64-bit Windows with mingw-w64 (build/windows; several minutes)" ;;
  esac
  cmake --preset "$configure" >/dev/null
  cmake --build --preset "$configure"
  echo "== Testing: ctest --preset $stage $*"
  ctest --preset "$stage" -j "$(nproc)" "$@"
}

stages=("${all_stages[@]}")
if [ $# -gt 0 ]; then
  case $1 in
    quick | dev | dev-posix | windows) stages=("$1"); shift ;;
    -*) ;;  # ctest arguments for every stage
    *) echo "test.sh: unknown stage '$1' (quick, ${all_stages[*]})" >&2; exit 2 ;;
  esac
fi

scripts/install-deps.sh
for stage in "${stages[@]}"; do
  run_stage "$stage" "$@"
done
