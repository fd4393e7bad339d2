#!/usr/bin/env bash
# Installs what is missing, then builds and tests, stage by stage:
#   ./test.sh                  every stage below, in order (what CI runs)
#   ./test.sh STAGE [ARGS...]  one stage; ARGS go to its ctest (for example -R Journal, -L fast)
# Stages:
#   quick       the inner loop: the fast tests of the sanitizer build (a few minutes)
#   dev         Linux with AddressSanitizer/UBSan: every test
#   dev-posix   the library's tests on the portable POSIX file-I/O back end
#   windows     64-bit Windows, cross-built with mingw-w64, tested under Wine
#   windows-i686  32-bit Windows, the same, tested under 32-bit Wine where the kernel can run it
set -euo pipefail
cd "$(dirname "$0")"

all_stages=(dev dev-posix windows windows-i686)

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
    windows-i686) echo "== Cross-building for 32-bit Windows with mingw-w64 (build/windows-i686; several minutes)" ;;
  esac
  cmake --preset "$configure" >/dev/null
  cmake --build --preset "$configure"
  # wine32 is a 32-bit Linux program: a kernel without 32-bit support (IA32 emulation) cannot start it.
  if [ "$stage" = windows-i686 ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "== windows-i686: built; its tests NOT run: this machine's kernel runs no 32-bit Linux programs (wine32)" >&2
    return
  fi
  echo "== Testing: ctest --preset $stage $*"
  ctest --preset "$stage" -j "$(nproc)" "$@"
}

stages=("${all_stages[@]}")
if [ $# -gt 0 ]; then
  case $1 in
    quick | dev | dev-posix | windows | windows-i686) stages=("$1"); shift ;;
    -*) ;;  # ctest arguments for every stage
    *) echo "test.sh: unknown stage '$1' (quick, ${all_stages[*]})" >&2; exit 2 ;;
  esac
fi

scripts/install-deps.sh
for stage in "${stages[@]}"; do
  run_stage "$stage" "$@"
done
