# Sourced by the 1 GiB benchmarks: makes $work/moov_at_end.mp4 and $work/faststart.mp4, about 1 GiB each,
# from a 10-second clip of noise (it does not compress) looped by stream copy.
ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -t 10 -i /dev/urandom \
  -f lavfi -i sine=duration=10 -c:v mpeg4 -q:v 2 -c:a aac -shortest "$work/clip.mp4"
clip_bytes=$(stat -c %s "$work/clip.mp4")
loops=$(( (1073741824 + clip_bytes - 1) / clip_bytes - 1 ))
ffmpeg -v error -y -stream_loop "$loops" -i "$work/clip.mp4" -c copy "$work/moov_at_end.mp4"
ffmpeg -v error -y -i "$work/moov_at_end.mp4" -c copy -movflags +faststart "$work/faststart.mp4"
