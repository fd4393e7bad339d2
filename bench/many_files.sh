#!/usr/bin/env bash
# Reading many small M4A files: `mp4tag show --json` over 2,000 and 20,000 files in one folder (all named on
# one command line) against mutagen reading the same files in one Python process; and one
# `mp4tag show` of a file in a folder of 100,000 other entries against one in a folder of its own. Prints
# the figures side by side (best of 3, seconds; a single show as the mean of 50) and the three ratios the
# targets are about:
#   show of 2,000 / mutagen of 2,000 (at most 0.1), show of 20,000 / show of 2,000 (at most 12), and a load
#   beside 100,000 entries / a load alone (at most 2).
#
#   bench/many_files.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds the release programs (default build/release, built if missing); WORK_DIR (default a fresh
# directory under /var/tmp) is removed at the end. BENCH_TRIES (default 3) tries of each. ffmpeg makes one small M4A (a second of AAC), mutagen gives
# it a few items, and the rest are copies of it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
work=${2:-$(mktemp -d /var/tmp/mp4tag-many-bench.XXXXXX)}
tool=$(pwd)/$build/tools/mp4tag/mp4tag
if [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target mp4tag-cli
fi
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3  # Debian's, which has python3-mutagen
tries=${BENCH_TRIES:-3}

ffmpeg -v error -y -f lavfi -i sine=duration=1 -c:a aac -b:a 32k "$work/one.m4a"
"$python" - "$work/one.m4a" <<'PY'
import sys
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
f["\xa9nam"] = ["A small file"]
f["\xa9ART"] = ["Someone"]
f["\xa9alb"] = ["Many files"]
f["trkn"] = [(1, 20)]
f.save()
PY

# FOLDER COUNT: COUNT copies of the clip in FOLDER, named 000000.m4a on (one process: a cp each takes minutes).
make_copies() {
  "$python" - "$work/one.m4a" "$1" "$2" <<'PY'
import os, shutil, sys
source, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
for k in range(count):
    shutil.copyfile(source, os.path.join(folder, "%06d.m4a" % k))
PY
}

# Seconds one of RUNS runs of the command ARGS... takes (their mean), the best of $tries tries: the program's
# own run, started by this shell (whatever prepares its arguments is done before the clock starts). The files
# were just made, so the page cache holds them.
measure() { # RUNS ARGS...
  local runs=$1 best="" start end t k
  shift
  for ((try = 0; try < tries; try++)); do
    start=$EPOCHREALTIME  # the shell's own clock: no process started to read it
    for ((k = 0; k < runs; k++)); do "$@" >/dev/null 2>&1 || true; done
    end=$EPOCHREALTIME
    t=$(awk -v a="$start" -v b="$end" -v n="$runs" 'BEGIN { printf "%.4f", (b - a) / n }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

# mutagen reading every item of every file of a folder in one process, as show does.
mutagen_all=$(cat <<'PY'
import os, sys
from mutagen.mp4 import MP4
folder = sys.argv[1]
count = 0
for name in sorted(os.listdir(folder)):
    if name.endswith(".m4a"):
        count += len(MP4(os.path.join(folder, name)).tags or {})
print(count)
PY
)

make_copies "$work/f2000" 2000
make_copies "$work/f20000" 20000
# The 100,000 other entries: empty files of other names, as anyone who may write the folder can leave.
mkdir -p "$work/crowded" "$work/alone"
(cd "$work/crowded" && seq -f 'other%06g' 1 100000 | xargs touch)
cp "$work/one.m4a" "$work/crowded/clip.m4a"
cp "$work/one.m4a" "$work/alone/clip.m4a"

# mp4tag show --json over every file of a folder from inside it, all named on one command line as a shell's
# glob names them; mutagen lists the same folder in its own process (a few milliseconds of its time).
read_all() { # FOLDER: "mp4tag mutagen", the seconds of each
  local shown read
  cd "$1"
  local files=(*.m4a)
  shown=$(measure 1 "$tool" show --json "${files[@]}")
  read=$(measure 1 "$python" -c "$mutagen_all" .)
  cd - >/dev/null
  echo "$shown $read"
}
read -r show2k mutagen2k <<<"$(read_all "$work/f2000")"
read -r show20k mutagen20k <<<"$(read_all "$work/f20000")"
# One show takes milliseconds: the mean of 50.
crowded=$(measure 50 "$tool" show --json "$work/crowded/clip.m4a")
alone=$(measure 50 "$tool" show --json "$work/alone/clip.m4a")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
printf '%-44s %12s %12s %10s\n' "job" "mp4tag (s)" "mutagen (s)" "ratio"
printf '%-44s %12s %12s %10s\n' "read 2,000 files" "$show2k" "$mutagen2k" "$(ratio "$show2k" "$mutagen2k")"
printf '%-44s %12s %12s %10s\n' "read 20,000 files" "$show20k" "$mutagen20k" "$(ratio "$show20k" "$mutagen20k")"
printf '%-44s %12s %12s %10s\n' "20,000 files / 2,000 files (mp4tag)" "" "" "$(ratio "$show20k" "$show2k")"
printf '%-44s %12s %12s %10s\n' "one show: 100,000 entries beside / alone" "$crowded" "$alone" \
  "$(ratio "$crowded" "$alone")"
