#!/usr/bin/env bash
# Installs what is missing, builds, and runs Vantrelle.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
echo
echo "Built everything under build/release. The desktop program comes in a later change."
