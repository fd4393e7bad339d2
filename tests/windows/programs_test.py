"""The Windows programs under Wine, checked from the Linux side: ffmpeg makes real media, the .exe changes
it, and ffmpeg, ffprobe and mutagen, which know nothing of our code, read what it wrote.

ctest runs one test class per test (tests/windows/CMakeLists.txt), with the environment:
  VANTRELLE_WINE        a script that runs a Windows program under the build's Wine prefix
  VANTRELLE_BIN         the build tree, where tools/mp4tag/mp4tag.exe and the others are
  VANTRELLE_HOST_BATCH  vantrelle-batch built for Linux from the same sources
Missing ffmpeg or mutagen fails the tests; scripts/install-deps.sh installs both.
"""
import json
import os
import re
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from mutagen.mp4 import MP4

WINE = os.environ.get("VANTRELLE_WINE", "")
BIN = Path(os.environ.get("VANTRELLE_BIN", "."))
MP4TAG = BIN / "tools" / "mp4tag" / "mp4tag.exe"
BATCH = BIN / "tools" / "vantrelle-batch" / "vantrelle-batch.exe"
HOST_BATCH = os.environ.get("VANTRELLE_HOST_BATCH", "")

FFMPEG = ["ffmpeg", "-v", "error", "-nostdin", "-y"]
BIT_EXACT = ["-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact"]
SOURCES = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "mpeg4", "-c:a", "aac"]

# Every layout a save must handle: the name of the file and the muxer's flags.
LAYOUTS = {
    "faststart": ("clip.mp4", ["-movflags", "+faststart"]),
    "moov at end": ("clip.mp4", []),
    "fragmented": ("clip.mp4", ["-movflags", "frag_keyframe+empty_moov"]),
    "QuickTime": ("clip.mov", []),
}

GUID_NAME = r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}"


def make_media(folder, layout):
    name, flags = LAYOUTS[layout]
    path = Path(folder) / name
    subprocess.run(FFMPEG + SOURCES + BIT_EXACT + ["-metadata", "title=Made by ffmpeg",
                                                   "-metadata", "artist=Test Artist"] + flags + [str(path)],
                   check=True)
    return path


def stream_hash(path):
    return subprocess.run(FFMPEG + ["-i", str(path), "-map", "0", "-f", "streamhash", "-"],
                          check=True, capture_output=True, text=True).stdout


def ffprobe_tags(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["format"].get("tags", {})


def windows_name(path):
    """The name a Windows program under Wine gives a Linux file: Wine's drive Z: is /."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def run_windows(program, *arguments, cwd=None):
    return subprocess.run([WINE, str(program), *arguments], cwd=cwd, capture_output=True, text=True,
                          encoding="utf-8", timeout=300)


class SetCommand(unittest.TestCase):
    """mp4tag.exe set stamps files of every layout; the media stays, other readers see the items."""

    def test_every_layout(self):
        for layout in LAYOUTS:
            with self.subTest(layout=layout), tempfile.TemporaryDirectory() as folder:
                path = make_media(folder, layout)
                before = stream_hash(path)
                result = run_windows(MP4TAG, "set", windows_name(path), "©nam=Titre d’été", "©day=2026",
                                     "©cmt=Käse und Brot", "----:com.apple.iTunes:MOOD=calm")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(stream_hash(path), before)
                items = MP4(path).tags
                self.assertEqual(items["©nam"], ["Titre d’été"])
                self.assertEqual(items["©day"], ["2026"])
                self.assertEqual(items["©cmt"], ["Käse und Brot"])
                self.assertEqual(bytes(items["----:com.apple.iTunes:MOOD"][0]), b"calm")
                tags = ffprobe_tags(path)
                self.assertEqual(tags.get("title"), "Titre d’été")
                self.assertEqual(tags.get("comment"), "Käse und Brot")
                # ffmpeg keeps a QuickTime file's artist in its own udta box, beside the item list.
                self.assertEqual(tags.get("artist"), "Test Artist")

    def test_a_file_that_is_no_mp4_file_is_left_alone(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "notes.mp4"
            path.write_bytes(b"not a video at all")
            result = run_windows(MP4TAG, "set", windows_name(path), "©nam=x")
            self.assertEqual(result.returncode, 1)
            self.assertEqual(path.read_bytes(), b"not a video at all")


class BatchCommand(unittest.TestCase):
    """vantrelle-batch.exe makes stamped copies beside the working directory, named after it."""

    def test_three_copies(self):
        with tempfile.TemporaryDirectory() as folder:
            source = make_media(folder, "faststart")
            clips = Path(folder) / "clips"
            clips.mkdir()
            result = run_windows(BATCH, "--count", "3", "--title", "Stamped under Wine", windows_name(source),
                                 cwd=clips)
            self.assertEqual(result.returncode, 0, result.stderr)
            lines = result.stdout.splitlines()
            self.assertEqual(len(lines), 3, result.stdout)
            for line in lines:
                self.assertRegex(line, "^" + re.escape(windows_name(clips)) + "-" + GUID_NAME + r"\.mp4$")
            copies = sorted(p for p in Path(folder).iterdir() if p.name.startswith("clips-"))
            self.assertEqual(len(copies), 3)
            self.assertEqual(list(clips.iterdir()), [])
            letters = set()
            for copy in copies:
                self.assertRegex(copy.name, "^clips-" + GUID_NAME + r"\.mp4$")
                self.assertEqual(stream_hash(copy), stream_hash(source))
                items = MP4(copy).tags
                self.assertEqual(items["©nam"], ["Stamped under Wine"])
                self.assertEqual(items["©ART"], ["Test Artist"])
                for key in ("©day", "©cmt"):
                    self.assertRegex(items[key][0], "^[a-zA-Z]{10}$")
                    letters.add(items[key][0])
            self.assertEqual(len(letters), 6)

    def test_a_count_that_is_no_integer_makes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            source = make_media(folder, "faststart")
            clips = Path(folder) / "clips"
            clips.mkdir()
            result = run_windows(BATCH, "--count", "abc", "--title", "x", windows_name(source), cwd=clips)
            self.assertEqual(result.returncode, 2)
            self.assertIn("'abc' is not a valid integer value", result.stderr)
            self.assertEqual(sorted(p.name for p in Path(folder).iterdir()), ["clip.mp4", "clips"])


def copy_on_both_systems(test, folder, source, title, *options):
    """One stamped copy of `source` by the Linux and by the Windows vantrelle-batch, with the same title and
    letters, each from a working directory of its own in `folder`: {"linux": path, "windows": path}."""
    copies = {}
    for system in ("linux", "windows"):
        work = Path(folder) / system
        work.mkdir()
        arguments = ["--count", "1", "--title", title, *options, "--fixed-letters", "abcdeFGHIJ", "KLMNOpqrst"]
        if system == "linux":
            result = subprocess.run([HOST_BATCH, *arguments, str(source)], cwd=work, capture_output=True, text=True)
        else:
            result = run_windows(BATCH, *arguments, windows_name(source), cwd=work)
        test.assertEqual(result.returncode, 0, result.stderr)
        made = [p for p in Path(folder).iterdir() if p.name.startswith(system + "-")]
        test.assertEqual(len(made), 1)
        copies[system] = made[0]
    return copies


class SameBytes(unittest.TestCase):
    """For the same source, title and letters a copy made on Windows is the copy made on Linux, byte for byte,
    whatever either file system can do (Linux inserts blocks where it can; Windows never does)."""

    def test_every_layout(self):
        for layout in LAYOUTS:
            with self.subTest(layout=layout), tempfile.TemporaryDirectory(dir=BIN) as folder:
                source = make_media(folder, layout)
                extension = source.suffix
                copies = copy_on_both_systems(self, folder, source, "Même titre", "--ext", extension)
                self.assertEqual(copies["linux"].read_bytes(), copies["windows"].read_bytes())
                self.assertNotEqual(copies["windows"].read_bytes(), source.read_bytes())


# Names no ANSI code page holds whole: each program must take them as Windows has them, in UTF-16.
NAMES = {
    "accents": ("Vidéos à trier ü", "clip ü é"),
    "CJK": ("视频 動画", "片段 クリップ"),
    "emoji": ("Clips 🎬", "take 🐙"),
}


class Names(unittest.TestCase):
    """Every command on files and folders named with accents, CJK and emoji, through arguments and the working
    directory; the names the programs print are the names the files have."""

    def test_every_command_on_every_name(self):
        cover = None
        for kind, (folder_name, stem) in NAMES.items():
            with self.subTest(kind=kind), tempfile.TemporaryDirectory(dir=BIN) as scratch:
                folder = Path(scratch) / folder_name
                folder.mkdir()
                path = make_media(folder, "faststart").rename(folder / (stem + ".mp4"))
                image = folder / (stem + ".jpg")
                subprocess.run(FFMPEG + ["-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1", str(image)],
                               check=True)
                name = windows_name(path)

                result = run_windows(MP4TAG, "set", name, "title=" + stem, "--cover", windows_name(image))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines()[0].split(": saved")[0], name)
                self.assertEqual(MP4(path).tags["©nam"], [stem])

                result = run_windows(MP4TAG, "get", name, "title")
                self.assertEqual((result.returncode, result.stdout), (0, stem + "\n"), result.stderr)

                result = run_windows(MP4TAG, "show", "--json", name)
                self.assertEqual(result.returncode, 0, result.stderr)
                shown = json.loads(result.stdout)[0]
                self.assertEqual((shown["file"], shown["items"]["©nam"]), (name, stem))

                result = run_windows(MP4TAG, "extract", "--cover", name)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, windows_name(folder / (stem + "-cover.jpg")) + "\n")
                self.assertEqual((folder / (stem + "-cover.jpg")).read_bytes(), image.read_bytes())

                result = run_windows(MP4TAG, "recover", name)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, name + ": nothing to recover\n")

                # A missing file is named as it was given.
                result = run_windows(MP4TAG, "get", windows_name(folder / (stem + " gone.mp4")), "title")
                self.assertEqual(result.returncode, 1)
                self.assertIn(windows_name(folder / (stem + " gone.mp4")) + ": cannot be opened: no such file",
                              result.stderr)

                # The source by its name, the copies named after the working directory.
                result = run_windows(BATCH, "--count", "2", "--title", stem, name, cwd=folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 2, result.stdout)
                for line in lines:
                    self.assertRegex(line, "^" + re.escape(windows_name(folder)) + "-" + GUID_NAME + r"\.mp4$")
                copies = sorted(p for p in Path(scratch).iterdir() if p.name.startswith(folder_name + "-"))
                self.assertEqual(len(copies), 2)
                for copy in copies:
                    self.assertEqual(MP4(copy).tags["©nam"], [stem])
                    self.assertEqual(stream_hash(copy), stream_hash(path))


def add_large_free_box(path, size):
    """Puts a free box of `size` bytes (a 64-bit size, all of it a hole on disk) in front of the moov box at the
    end of the file: the media keeps its offsets, and moov now starts past 4 GiB."""
    data = path.read_bytes()
    at = 0
    while data[at + 4:at + 8] != b"moov":
        at += struct.unpack(">I", data[at:at + 4])[0]
    with open(path, "r+b") as out:
        out.seek(at)
        out.write(struct.pack(">I4sQ", 1, b"free", size))
        out.seek(at + size)
        out.write(data[at:])


class LargeFiles(unittest.TestCase):
    """A file past 4 GiB, its moov behind the 4 GiB mark: stamped in place and copied by the batch, whose copy is
    the Linux copy byte for byte."""

    def test_a_file_past_4_gib(self):
        with tempfile.TemporaryDirectory(dir=BIN) as folder:
            source = make_media(folder, "moov at end")
            before = stream_hash(source)
            add_large_free_box(source, (1 << 32) + 4096)
            self.assertGreater(source.stat().st_size, 1 << 32)

            result = run_windows(MP4TAG, "set", windows_name(source), "title=Far past 4 GiB")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(stream_hash(source), before)
            self.assertEqual(MP4(source).tags["©nam"], ["Far past 4 GiB"])
            result = run_windows(MP4TAG, "get", windows_name(source), "title")
            self.assertEqual(result.stdout, "Far past 4 GiB\n", result.stderr)

            copies = copy_on_both_systems(self, folder, source, "Large")
            self.assertEqual(copies["windows"].stat().st_size, copies["linux"].stat().st_size)
            self.assertEqual(subprocess.run(["cmp", copies["linux"], copies["windows"]]).returncode, 0)
            self.assertEqual(MP4(copies["windows"]).tags["©nam"], ["Large"])
            self.assertEqual(stream_hash(copies["windows"]), before)


if __name__ == "__main__":
    unittest.main()
