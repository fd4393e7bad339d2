#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j "$(nproc)" "$@"
# The library's tests again on the portable POSIX file-I/O back end.
cmake --preset dev-posix
cmake --build --preset dev-posix
ctest --preset dev-posix -j "$(nproc)" "$@"

# The Windows builds, 64-bit and 32-bit, cross-compiled with mingw-w64 and tested under Wine.
cmake --preset windows
cmake --build --preset windows
ctest --preset windows -j "$(nproc)"
cmake --preset windows-i686
cmake --build --preset windows-i686
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  ctest --preset windows-i686 -j "$(nproc)"
else
  # wine32 is a 32-bit Linux program: a kernel without 32-bit support (IA32 emulation) cannot start it.
  echo "windows-i686: built; its tests NOT run: this machine's kernel runs no 32-bit Linux programs (wine32)" >&2
fi
