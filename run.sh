#!/usr/bin/env bash
# Installs what is missing, builds, and runs Vantrelle: the window when there is a display; otherwise the
# same batch through vantrelle-batch on the sample video, and the items of the copies it made.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/app/qt/vantrelle
fi

# Copies land beside the working directory and are named after it: build/run/clips-{GUID}.mp4.
root=$(pwd)
rm -rf build/run
mkdir -p build/run/clips
echo
echo "No display: 3 stamped copies of samples/sample.mp4, made with build/run/clips as the working directory."
echo
output=$(cd build/run/clips && "$root/build/release/tools/vantrelle-batch/vantrelle-batch" \
  --count 3 --title "Vantrelle demo" "$root/samples/sample.mp4")
mapfile -t copies < <(printf '%s\n' "$output")
echo "Copies:"
printf '  %s\n' "${copies[@]}"
echo
build/release/tools/mp4tag/mp4tag show "${copies[@]}"
