#!/usr/bin/env bash
# The `mp4tag` command on item lists of 250,000, 500,000 and 1,000,000 text items (a file of one small
# `moov` whose list holds N `©nam` items): elapsed time and peak memory of `show`, `show --json`, `get` and
# `set` (a title of 9000 characters), from GNU time, to show that both grow linearly with the list.
#
#   bench/million_items.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
work=${2:-$(mktemp -d /var/tmp/mp4tag-items-bench.XXXXXX)}
tool=$(pwd)/$build/tools/mp4tag/mp4tag
if [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target mp4tag-cli
fi
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

make_file() { # COUNT PATH
  python3 - "$1" "$2" <<'PY'
import struct, sys
count, path = int(sys.argv[1]), sys.argv[2]
def box(kind, body): return struct.pack(">I", 8 + len(body)) + kind + body
item = box(b"\xa9nam", box(b"data", struct.pack(">II", 1, 0) + b"many"))
hdlr = box(b"hdlr", bytes(8) + b"mdirappl" + bytes(9))
ilst = struct.pack(">I", 8 + len(item) * count) + b"ilst"
meta_size = 8 + 4 + len(hdlr) + len(ilst) + len(item) * count
mvhd = box(b"mvhd", bytes(100))
with open(path, "wb") as out:
    out.write(box(b"ftyp", b"isom" + bytes(4)))
    out.write(struct.pack(">I", 8 + len(mvhd) + 8 + meta_size) + b"moov" + mvhd)
    out.write(struct.pack(">I", 8 + meta_size) + b"udta")
    out.write(struct.pack(">I", meta_size) + b"meta" + bytes(4) + hdlr + ilst)
    out.write(item * count)
    out.write(box(b"mdat", bytes(64)))
PY
}

measure() { # prints "SECONDS PEAK_MB" of the command
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.2f s, %d MB", $1, $2 / 1024 }' "$work/time"
}

title=$(head -c 9000 /dev/zero | tr '\0' T)
printf '%-10s %-18s %-18s %-18s %-18s\n' items show "show --json" get set
for count in 250000 500000 1000000; do
  file=$work/items-$count.mp4
  make_file "$count" "$file"
  printf '%-10s %-18s %-18s %-18s ' "$count" "$(measure "$tool" show "$file")" \
    "$(measure "$tool" show --json "$file")" "$(measure "$tool" get "$file" "(c)nam")"
  printf '%-18s\n' "$(measure "$tool" set "$file" "(c)nam=$title")"
  rm -f "$file"
done
