#!/usr/bin/env bash
# Takes docs/window.png: the window of build/release/app/qt/vantrelle on a virtual X display (Xvfb),
# captured with ffmpeg's x11grab. Run ./run.sh (or build the release preset) first.
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."

if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run --auto-servernum --server-args="-screen 0 640x480x24" "$script" --inside
fi

build/release/app/qt/vantrelle &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  if info=$(xwininfo -name Vantrelle 2>/dev/null); then break; fi
  sleep 0.1
done
sleep 0.5  # let it paint
x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$info")
y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$info")
width=$(awk '/Width:/ { print $2 }' <<<"$info")
height=$(awk '/Height:/ { print $2 }' <<<"$info")
ffmpeg -nostdin -v error -y -f x11grab -draw_mouse 0 -video_size "${width}x${height}" -i "${DISPLAY}+${x},${y}" -frames:v 1 docs/window.png
echo "docs/window.png: ${width}x${height}"
