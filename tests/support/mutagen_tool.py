"""Sets and dumps MP4 items with mutagen for the integration tests (run with /usr/bin/python3).

  mutagen_tool.py set FILE JSON   JSON: an object from mutagen keys to value lists (see media.h)
  mutagen_tool.py dump FILE       prints every item as a JSON object, one key per line
"""
import hashlib
import json
import sys

from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm

IMAGE_FORMATS = {"jpeg": MP4Cover.FORMAT_JPEG, "png": MP4Cover.FORMAT_PNG}


def to_mutagen(key, values):
    if key == "covr":
        covers = []
        for value in values:
            (kind, path), = value.items()
            with open(path, "rb") as image:
                covers.append(MP4Cover(image.read(), imageformat=IMAGE_FORMATS[kind]))
        return covers
    if key.startswith("----:"):
        return [MP4FreeForm(value.encode("utf-8")) for value in values]
    if key in ("trkn", "disk"):
        return [tuple(value) for value in values]
    return values


def from_mutagen(value):
    if isinstance(value, MP4Cover):
        kind = {v: k for k, v in IMAGE_FORMATS.items()}.get(value.imageformat, str(value.imageformat))
        return {"format": kind, "bytes": len(value), "sha256": hashlib.sha256(value).hexdigest()}
    if isinstance(value, MP4FreeForm):
        return {"dataformat": int(value.dataformat), "value": bytes(value).decode("utf-8", "replace")}
    if isinstance(value, tuple):
        return list(value)
    if isinstance(value, bytes):
        return value.hex()
    return value


def set_items(path, items_json):
    audio = MP4(path)
    if audio.tags is None:
        audio.add_tags()
    for key, values in json.loads(items_json).items():
        audio.tags[key] = to_mutagen(key, values)
    audio.save()


def dump_items(path):
    tags = MP4(path).tags or {}
    lines = []
    for key, values in tags.items():
        if not isinstance(values, list):  # flags such as cpil are one bool, not a list
            values = [values]
        value_json = json.dumps([from_mutagen(v) for v in values], ensure_ascii=False, sort_keys=True,
                                separators=(",", ":"))
        lines.append(json.dumps(key, ensure_ascii=False) + ": " + value_json)
    print("{\n" + ",\n".join(lines) + "\n}")


def main(argv):
    if len(argv) == 4 and argv[1] == "set":
        set_items(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "dump":
        dump_items(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
