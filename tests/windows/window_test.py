"""vantrelle.exe under Wine on a virtual display (Xvfb), driven by the keyboard alone as a person would: the
source's name typed into the first box (or given on the command line), Tab along the window's tab order to
the count and the title, Tab on to "Save" and Space. The copies must appear beside the working directory,
named after it, stamped, with no message shown, and the copies made beside the window without taking the
keyboard; a screenshot of both windows is kept in the build tree. The window test program
(windows_window_tests.exe: a dropped file, Esc, the cancelled wording) runs on the same kind of display.

ctest runs it alone, with the environment of programs_test.py, VANTRELLE_SCREENSHOT (the picture's name),
VANTRELLE_WINDOW_TESTS (the test program), WINEPREFIX and VANTRELLE_WINESERVER (Wine's server, to wait for
the end of the session before).
"""
import os
import re
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from mutagen.mp4 import MP4

from programs_test import BIN, GUID_NAME, WINE, make_media, stream_hash, windows_name

WINDOW = BIN / "app" / "win32" / "vantrelle.exe"
SCREENSHOT = os.environ.get("VANTRELLE_SCREENSHOT", "vantrelle-window.png")
WINDOW_TESTS = os.environ.get("VANTRELLE_WINDOW_TESTS", "")
COPIES_MADE = "Vantrelle: copies made"


def xdotool(display, *arguments, check=True):
    return subprocess.run(["xdotool", *arguments], env={**os.environ, "DISPLAY": display}, check=check,
                          capture_output=True, text=True, timeout=60)


def windows_named(display, name):
    found = xdotool(display, "search", "--onlyvisible", "--name", "^" + re.escape(name) + "$", check=False)
    return found.stdout.split()


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise AssertionError("gave up waiting for " + what)


class Window(unittest.TestCase):
    def setUp(self):
        # The Wine session of the tests before ends first, so that this one's desktop is on our display.
        subprocess.run([os.environ.get("VANTRELLE_WINESERVER", "wineserver"), "-w"], check=False, timeout=120)
        # A display of its own; Xvfb writes the number it took.
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten",
                                      "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as number:
            self.display = ":" + number.readline().strip()
        self.addCleanup(self.xvfb.wait)
        self.addCleanup(self.xvfb.terminate)

    def test_keyboard_alone_makes_the_copies_beside_the_working_directory(self):
        with tempfile.TemporaryDirectory() as folder:
            source = make_media(folder, "faststart")
            clips = Path(folder) / "clips"
            clips.mkdir()
            window = subprocess.Popen([WINE, str(WINDOW)], cwd=clips, env={**os.environ, "DISPLAY": self.display},
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(window.kill)
            wait_for(lambda: windows_named(self.display, "Vantrelle"), 120, "the window")
            (main,) = windows_named(self.display, "Vantrelle")
            xdotool(self.display, "windowfocus", "--sync", main)

            def keys(*names):
                xdotool(self.display, "key", "--delay", "80", *names)

            def text(value):
                xdotool(self.display, "type", "--delay", "40", value)

            # The first box has the keyboard when the window opens.
            text(windows_name(source))
            keys("Tab", "Tab", "Tab", "Tab")  # "...", "Save", "Close", the count
            text("3")
            keys("Tab", "Tab")  # the extension (".mp4" as it is), the title
            text("Stamped by keyboard")
            keys("Tab", "Tab", "Tab")  # around to the first box, "...", "Save"
            keys("space")

            def copies():
                return sorted(p for p in Path(folder).iterdir() if p.name.startswith("clips-"))

            wait_for(lambda: len(copies()) == 3, 120, "three copies")
            # The batch is over once its progress window (if it showed) has gone and the copies made show.
            wait_for(lambda: windows_named(self.display, "Vantrelle") == [main], 60, "the batch to end")
            wait_for(lambda: windows_named(self.display, COPIES_MADE), 60, "the copies made")
            (copies_made,) = windows_named(self.display, COPIES_MADE)
            # Beside the main window, not over it, and the keyboard stays with the main window.
            self.assertFalse(overlap(geometry(self.display, main), geometry(self.display, copies_made)))
            self.assertEqual(xdotool(self.display, "getwindowfocus").stdout.strip(), main)
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "x11grab", "-i", self.display,
                            "-frames:v", "1", SCREENSHOT], check=True)
            # No message: the main window is the only one of that caption.
            self.assertEqual(windows_named(self.display, "Vantrelle"), [main])
            self.assertEqual(list(clips.iterdir()), [])
            for copy in copies():
                self.assertRegex(copy.name, "^clips-" + GUID_NAME + r"\.mp4$")
                self.assertEqual(stream_hash(copy), stream_hash(source))
                items = MP4(copy).tags
                self.assertEqual(items["©nam"], ["Stamped by keyboard"])
                for key in ("©day", "©cmt"):
                    self.assertRegex(items[key][0], "^[a-zA-Z]{10}$")

            keys("Tab", "space")  # "Close", where the keyboard was left
            window.wait(timeout=60)

    def test_a_file_on_the_command_line_is_the_source_and_its_folder_the_working_directory(self):
        with tempfile.TemporaryDirectory() as folder:
            videos = Path(folder) / "videos"
            videos.mkdir()
            source = make_media(videos, "faststart")
            elsewhere = Path(folder) / "elsewhere"
            elsewhere.mkdir()
            # Named relative to where the window starts, as a shell gives it.
            window = subprocess.Popen([WINE, str(WINDOW), "..\\videos\\" + source.name], cwd=elsewhere,
                                      env={**os.environ, "DISPLAY": self.display},
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(window.kill)
            wait_for(lambda: windows_named(self.display, "Vantrelle"), 120, "the window")
            (main,) = windows_named(self.display, "Vantrelle")
            xdotool(self.display, "windowfocus", "--sync", main)

            def keys(*names):
                xdotool(self.display, "key", "--delay", "80", *names)

            keys("Tab", "Tab", "Tab", "Tab")  # "...", "Save", "Close", the count
            xdotool(self.display, "type", "--delay", "40", "2")
            keys("Tab", "Tab", "Tab", "Tab", "Tab", "space")  # the extension, the title, the file, "...", "Save"

            def copies():
                return sorted(p for p in Path(folder).iterdir() if p.name.startswith("videos-"))

            wait_for(lambda: len(copies()) == 2, 120, "two copies beside the source's folder")
            wait_for(lambda: windows_named(self.display, COPIES_MADE), 60, "the copies made")
            self.assertEqual(list(elsewhere.iterdir()), [])
            for copy in copies():
                self.assertRegex(copy.name, "^videos-" + GUID_NAME + r"\.mp4$")
                self.assertEqual(stream_hash(copy), stream_hash(source))
            window.kill()
            window.wait(timeout=60)

    def test_the_window_test_program(self):
        with tempfile.TemporaryDirectory() as folder:
            source = make_media(folder, "faststart")
            run = subprocess.run([WINE, WINDOW_TESTS], env={**os.environ, "DISPLAY": self.display,
                                                          "VANTRELLE_TEST_SOURCE": windows_name(source)},
                                 capture_output=True, text=True, timeout=600)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


def geometry(display, window):
    found = xdotool(display, "getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in found.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def overlap(first, second):
    (x1, y1, w1, h1), (x2, y2, w2, h2) = first, second
    return x1 < x2 + w2 and x2 < x1 + w1 and y1 < y2 + h2 and y2 < y1 + h1


if __name__ == "__main__":
    unittest.main()
