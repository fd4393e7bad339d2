"""The Windows installer under Wine: a silent install, what it puts into the system (the programs, the
Start-menu entry, the uninstall entry, "Open with" for videos, PATH when chosen), the installed
vantrelle-batch.exe at work on a real video, and a silent uninstall that takes all of it away again.

ctest runs it with the environment of programs_test.py and:
  VANTRELLE_INSTALLER       the installer of this build (64-bit or 32-bit programs)
  VANTRELLE_INSTALLER_ARCH  x64 or x86
  WINEPREFIX                the build's Wine prefix, where the installed files land
"""
import os
import struct
import tempfile
import time
import unittest
from pathlib import Path, PureWindowsPath

from mutagen.mp4 import MP4

from programs_test import make_media, run_windows, stream_hash, windows_name

INSTALLER = os.environ.get("VANTRELLE_INSTALLER", "")
ARCH = os.environ.get("VANTRELLE_INSTALLER_ARCH", "x64")
PREFIX = Path(os.environ.get("WINEPREFIX", ""))

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrelle"
# The 32-bit programs' entry is in the 32-bit view of the registry, as Windows keeps it for them.
UNINSTALL_VIEW = ["/reg:64"] if ARCH == "x64" else ["/reg:32"]
ENVIRONMENT_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
CLASSES = r"HKLM\Software\Classes"
VIDEO_TYPES = [".mp4", ".m4v", ".mov", ".m4a", ".3gp"]
PROGRAMS = ["vantrelle.exe", "vantrelle-batch.exe", "mp4tag.exe", "readme.txt", "uninstall.exe"]
SHORTCUT = PREFIX / "drive_c" / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Vantrelle.lnk"


def linux_path(windows_path):
    """Where a C:\\... path of the prefix is on the Linux side."""
    path = PureWindowsPath(windows_path)
    return PREFIX / "dosdevices" / path.drive.lower() / Path(*path.parts[1:])


def reg_query(key, *arguments):
    """What reg.exe shows of a key, or None where the key or value is not there."""
    result = run_windows("reg", "query", key, *arguments)
    return result.stdout if result.returncode == 0 else None


def reg_value(key, name, *view):
    """A value's data as reg.exe shows it, or None; the name "" is the key's default value."""
    shown = reg_query(key, *(["/v", name] if name else ["/ve"]), *view)
    if shown is None:
        return None
    for line in shown.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0].lower() == (name or "(Default)").lower() and parts[1].startswith("REG_"):
            return parts[2] if len(parts) == 3 else ""
    raise AssertionError(f"no value {name} in {shown!r}")


def machine_path():
    return reg_value(ENVIRONMENT_KEY, "PATH")


def system_state():
    """What an install may change and an uninstall must restore."""
    return {
        "PATH": machine_path(),
        "uninstall entry": reg_query(UNINSTALL_KEY, "/s", *UNINSTALL_VIEW),
        "Start menu": SHORTCUT.exists(),
        "Vantrelle.Video": reg_query(CLASSES + r"\Vantrelle.Video", "/s"),
        "Applications": reg_query(CLASSES + r"\Applications\vantrelle.exe", "/s"),
        **{kind: reg_query(CLASSES + "\\" + kind, "/s") for kind in VIDEO_TYPES},
    }


def shortcut_icon(path):
    """The icon location a .lnk file names (its string data, after the optional parts before it)."""
    data = path.read_bytes()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    has_id_list, has_link_info, has_name, has_relative_path, has_working_dir, has_arguments, has_icon = (
        bool(flags & bit) for bit in (0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40))
    if not has_icon:
        return None
    offset = 0x4C
    if has_id_list:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if has_link_info:
        offset += struct.unpack_from("<I", data, offset)[0]
    for present in (has_name, has_relative_path, has_working_dir, has_arguments):
        if present:
            offset += 2 + 2 * struct.unpack_from("<H", data, offset)[0]
    count = struct.unpack_from("<H", data, offset)[0]
    return data[offset + 2:offset + 2 + 2 * count].decode("utf-16-le").rstrip("\0")  # Wine counts the NUL


def on_path(command):
    """Whether cmd.exe, started afresh, finds the command through PATH."""
    return run_windows("cmd", "/c", command, "--version").returncode == 0


class Installer(unittest.TestCase):
    def install(self, *options):
        before = system_state()
        result = run_windows(INSTALLER, "/S", *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        folder = reg_value(UNINSTALL_KEY, "InstallLocation", *UNINSTALL_VIEW)
        self.assertIsNotNone(folder, "no uninstall entry")
        self.addCleanup(self.uninstall, folder, before)
        return folder

    def uninstall(self, folder, before):
        # The uninstaller runs from a copy of itself, so that it can delete itself; the copy goes on alone.
        result = run_windows(linux_path(folder) / "uninstall.exe", "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        deadline = time.monotonic() + 120
        while linux_path(folder).exists() and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertFalse(linux_path(folder).exists(), "the install folder stays")
        self.assertEqual(system_state(), before)

    def check_installed(self, folder):
        self.assertEqual(sorted(p.name for p in linux_path(folder).iterdir()), sorted(PROGRAMS))
        window = str(PureWindowsPath(folder) / "vantrelle.exe")
        self.assertEqual(shortcut_icon(SHORTCUT), window)
        for name, value in [("DisplayName", "Vantrelle"), ("DisplayIcon", window + ",0"),
                            ("UninstallString", f'"{folder}\\uninstall.exe"'),
                            ("QuietUninstallString", f'"{folder}\\uninstall.exe" /S')]:
            self.assertEqual(reg_value(UNINSTALL_KEY, name, *UNINSTALL_VIEW), value, name)
        command = f'"{window}" "%1"'
        self.assertEqual(reg_value(CLASSES + r"\Applications\vantrelle.exe\shell\open\command", ""), command)
        self.assertEqual(reg_value(CLASSES + r"\Vantrelle.Video\shell\open\command", ""), command)
        for kind in VIDEO_TYPES:
            with self.subTest(kind=kind):
                self.assertIsNotNone(reg_value(CLASSES + "\\" + kind + r"\OpenWithProgids", "Vantrelle.Video"))
                self.assertIsNotNone(reg_value(CLASSES + r"\Applications\vantrelle.exe\SupportedTypes", kind))

    def test_into_program_files_with_the_commands_on_path(self):
        path_before = machine_path()
        folder = self.install()
        # 32-bit programs go into Program Files (x86) on 64-bit Windows.
        windows64 = (PREFIX / "drive_c" / "Program Files (x86)").exists()
        program_files = "Program Files (x86)" if ARCH == "x86" and windows64 else "Program Files"
        self.assertEqual(folder, "C:\\" + program_files + "\\Vantrelle")
        self.check_installed(folder)
        self.assertEqual(machine_path(), path_before.rstrip(";") + ";" + folder)
        self.assertTrue(on_path("vantrelle-batch"))
        self.assertTrue(on_path("mp4tag"))

        # The installed vantrelle-batch.exe, found through PATH, makes a stamped copy.
        with tempfile.TemporaryDirectory() as work:
            source = make_media(work, "faststart")
            clips = Path(work) / "clips"
            clips.mkdir()
            result = run_windows("cmd", "/c", "vantrelle-batch", "--count", "1", "--title", "Installed",
                                 windows_name(source), cwd=clips)
            self.assertEqual(result.returncode, 0, result.stderr)
            (copy,) = [p for p in Path(work).iterdir() if p.name.startswith("clips-")]
            self.assertEqual(MP4(copy).tags["©nam"], ["Installed"])
            self.assertEqual(stream_hash(copy), stream_hash(source))

    def test_into_a_folder_of_ones_own_without_path(self):
        path_before = machine_path()
        scratch = PREFIX / "drive_c" / "installer-test"
        self.addCleanup(lambda: scratch.exists() and scratch.rmdir())
        # /D comes last, unquoted (Wine would quote a folder name with spaces).
        folder = self.install("/NOPATH", r"/D=C:\installer-test\Vantrelle")
        self.assertEqual(folder, r"C:\installer-test\Vantrelle")
        self.check_installed(folder)
        self.assertEqual(machine_path(), path_before)
        self.assertFalse(on_path("vantrelle-batch"))
        result = run_windows(linux_path(folder) / "vantrelle-batch.exe", "--version")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_path_too_long_to_change_whole_is_left_as_it_is(self):
        path_before = machine_path()
        self.addCleanup(set_machine_path, path_before)
        long_path = path_before + "".join(f";C:\\Tools\\Some program {n}" for n in range(50))
        self.assertGreater(len(long_path), 1100)
        set_machine_path(long_path)
        folder = self.install()
        self.check_installed(folder)
        self.assertEqual(machine_path(), long_path)


def set_machine_path(value):
    result = run_windows("reg", "add", ENVIRONMENT_KEY, "/v", "PATH", "/t", "REG_EXPAND_SZ", "/d", value, "/f")
    assert result.returncode == 0, result.stderr


if __name__ == "__main__":
    unittest.main()
