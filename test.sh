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

# The Windows build, cross-compiled with mingw-w64 and tested under Wine.
cmake --preset windows
cmake --build --preset windows
ctest --preset windows -j "$(nproc)"
