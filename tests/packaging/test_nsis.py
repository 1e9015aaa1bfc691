"""The per-user Windows installer, run under Wine in a fresh private prefix.

The installer is made with scripts/package from a dist directory: the one named
by --dist or $TALVORO_WINDOWS_DIST (the real dist/windows/), else a stand-in
laid out here (stand_in_shell.cpp built with MinGW-w64 as talvoro_desktop.exe,
a stand-in WebView2Loader.dll and licence files). It is installed silently
(/S) and read back: files, Start-menu shortcut and registry values
(`reg query`). A silent uninstall must leave none of them, after asking a
running shell to close; a shell that does not close keeps the installation whole.

Wine 8 does not route HKCU\\Software\\Classes protocol keys to ShellExecute, so
talvoro:// itself is checked on the registry values, and on what the registered
command makes of hostile URLs: open_with_protocol_command.cpp substitutes %1 as
Windows does and starts the stand-in, which records its arguments.
desktop/README.md lists the round trip for a real Windows machine.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
HERE = Path(__file__).resolve().parent
MINGW_CXX = "x86_64-w64-mingw32-g++-posix"
MINGW_CC = "x86_64-w64-mingw32-gcc-posix"
EXE = "talvoro_desktop.exe"
CLASSES = r"HKCU\Software\Classes\talvoro"
UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\jp.talvoro.desktop"

DIST: Path | None = None  # from the command line or the environment


def wine_binary() -> str | None:
    # The Debian `wine` wrapper only adds a note about wine32; use the 64-bit loader.
    for candidate in ("/usr/lib/wine/wine64", shutil.which("wine64"), shutil.which("wine")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def build_protocol_launcher(target: Path) -> Path:
    launcher = target / "tools" / "open_with_protocol_command.exe"
    launcher.parent.mkdir(parents=True)
    subprocess.run([MINGW_CXX, "-std=c++23", "-O2", "-static", "-municode", "-Wall", "-Wextra",
                    "-Werror", str(HERE / "open_with_protocol_command.cpp"), "-o", str(launcher)],
                   check=True, timeout=300)
    return launcher


def build_stand_in_dist(target: Path) -> Path:
    dist = target / "dist"
    (dist / "licenses").mkdir(parents=True)
    subprocess.run([MINGW_CXX, "-std=c++23", "-O2", "-static", "-municode", "-mwindows", "-Wall",
                    "-Wextra", "-Werror", str(HERE / "stand_in_shell.cpp"), "-o", str(dist / EXE)],
                   check=True, timeout=300)
    subprocess.run([MINGW_CC, "-shared", "-x", "c", "-", "-o", str(dist / "WebView2Loader.dll")],
                   input=b"int webview2_loader_stand_in;\n", check=True, timeout=120)
    (dist / "LICENSE.txt").write_text("TALVORO licence (stand-in)\n")
    (dist / "licenses" / "NOTICE (WebView2 SDK).txt").write_text("notice (stand-in)\n")
    return dist


class Wine:
    """A private prefix with Wine's null display driver; nothing reaches the host desktop."""

    def __init__(self, root: Path) -> None:
        self.wine = wine_binary()
        self.prefix = root / "prefix"
        self.home = root / "home"
        self.home.mkdir()
        self.log = root / "stand-in.log"
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "LANG": "C.UTF-8",
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            # No menu entries or file associations on the host; no Mono or Gecko prompts.
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
            "TALVORO_STAND_IN_LOG": "Z:" + str(self.log).replace("/", "\\"),
        }
        self.run("wineboot", "-i")
        self.wait()
        self.run("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f")
        self.wait()

    def run(self, *args: str, timeout: float = 120, env: dict[str, str] | None = None
            ) -> subprocess.CompletedProcess:
        return subprocess.run([self.wine, *args], env={**self.env, **(env or {})},
                              capture_output=True, text=True, errors="replace", timeout=timeout)

    def start(self, *args: str, env: dict[str, str] | None = None) -> subprocess.Popen:
        return subprocess.Popen([self.wine, *args], env={**self.env, **(env or {})},
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self, timeout: float = 120) -> None:
        """Until every process of the prefix has ended (an uninstaller runs from a copy)."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=timeout, check=False)

    def kill(self) -> None:
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60, check=False)

    def unix_path(self, windows_path: str) -> Path:
        drive, rest = windows_path[0].lower(), windows_path[3:]
        return self.prefix / f"drive_{drive}" / Path(*rest.split("\\"))

    def folder(self, variable: str) -> str:
        done = self.run("cmd", "/c", f"echo %{variable}%")
        return done.stdout.strip()

    def values(self, key: str) -> dict[str, tuple[str, str]] | None:
        """The values of one key, by name ("(Default)" for the default); None when it is absent."""
        done = self.run("reg", "query", key)
        if done.returncode != 0:
            return None
        values = {}
        for line in done.stdout.splitlines():
            match = re.match(r"^    (.+?)    (REG_\w+)    ?(.*)$", line)
            if match:
                values[match[1]] = (match[2], match[3])
        return values

    def stand_in_log(self) -> list[str]:
        with contextlib.suppress(OSError):
            return self.log.read_text(encoding="utf-8").splitlines()
        return []


@unittest.skipUnless(wine_binary() and shutil.which("wineserver"), "Wine is not installed")
@unittest.skipUnless(shutil.which("makensis"), "makensis (Debian package nsis) is not installed")
class InstallerTest(unittest.TestCase):
    """Numbered tests: they share one prefix and one installation, and end by removing it."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.root = Path(tempfile.mkdtemp(prefix="talvoro-nsis-"))
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        dist = DIST or (Path(os.environ["TALVORO_WINDOWS_DIST"])
                        if os.environ.get("TALVORO_WINDOWS_DIST") else None)
        cls.stand_in = dist is None
        if cls.stand_in:
            if not shutil.which(MINGW_CXX):
                raise unittest.SkipTest(f"{MINGW_CXX} is not installed (for the stand-in shell)")
            dist = build_stand_in_dist(cls.root)
            cls.launcher = build_protocol_launcher(cls.root)
        cls.dist = dist
        out = cls.root / "out"
        subprocess.run(["bash", str(ROOT / "scripts" / "package"), "--windows", "--windows-dist",
                        str(dist), "--out", str(out)], check=True, timeout=600)
        installers = sorted(out.glob("talvoro-desktop_*_x64-setup.exe"))
        assert len(installers) == 1, installers
        cls.installer = installers[0]

        cls.wine = Wine(cls.root)
        cls.addClassCleanup(cls.wine.kill)
        cls.localappdata = cls.wine.folder("LOCALAPPDATA")
        cls.appdata = cls.wine.folder("APPDATA")
        cls.install_dir = cls.localappdata + r"\Programs\TALVORO"
        cls.exe = cls.install_dir + "\\" + EXE
        cls.shortcut = cls.wine.unix_path(cls.appdata + r"\Microsoft\Windows\Start Menu\Programs\TALVORO.lnk")
        done = cls.wine.run("Z:" + str(cls.installer).replace("/", "\\"), "/S", timeout=300)
        cls.wine.wait()
        cls.install_status = done.returncode

    def dist_files(self) -> list[Path]:
        return sorted(p.relative_to(self.dist) for p in self.dist.rglob("*") if p.is_file())

    def test_1_installs_for_the_user_without_admin(self):
        self.assertEqual(self.install_status, 0)
        installed = self.wine.unix_path(self.install_dir)
        for rel in self.dist_files():
            with self.subTest(file=str(rel)):
                self.assertEqual((installed / rel).read_bytes(), (self.dist / rel).read_bytes())
        self.assertTrue((installed / "uninstall.exe").is_file())
        # Nothing went to the machine-wide folders.
        for machine_wide in ("Program Files", "Program Files (x86)"):
            self.assertFalse((self.wine.prefix / "drive_c" / machine_wide / "TALVORO").exists())

    def test_2_start_menu_shortcut_opens_the_shell(self):
        self.assertTrue(self.shortcut.is_file(), self.shortcut)
        data = self.shortcut.read_bytes()
        target = self.exe.encode("utf-16-le")
        self.assertTrue(target in data or self.exe.encode("ascii") in data,
                        "the shortcut does not name the installed executable")

    def test_3_registry_values(self):
        quoted = f'"{self.exe}"'
        expected = {
            CLASSES: {"(Default)": ("REG_SZ", "URL:TALVORO"), "URL Protocol": ("REG_SZ", "")},
            CLASSES + r"\DefaultIcon": {"(Default)": ("REG_SZ", f"{quoted},0")},
            CLASSES + r"\shell\open\command": {"(Default)": ("REG_SZ", f'{quoted} "%1"')},
        }
        for key, values in expected.items():
            with self.subTest(key=key):
                self.assertEqual(self.wine.values(key), values)
        entry = self.wine.values(UNINSTALL)
        self.assertIsNotNone(entry)
        for name, value in {
            "DisplayName": ("REG_SZ", "TALVORO"),
            "DisplayVersion": ("REG_SZ", "0.1.1"),
            "Publisher": ("REG_SZ", "TALVORO"),
            "DisplayIcon": ("REG_SZ", f"{quoted},0"),
            "InstallLocation": ("REG_SZ", self.install_dir),
            "UninstallString": ("REG_SZ", f'"{self.install_dir}\\uninstall.exe"'),
            "QuietUninstallString": ("REG_SZ", f'"{self.install_dir}\\uninstall.exe" /S'),
        }.items():
            with self.subTest(value=name):
                self.assertEqual(entry.get(name), value)
        self.assertEqual(entry["EstimatedSize"][0], "REG_DWORD")
        self.assertGreater(int(entry["EstimatedSize"][1], 16), 0)

    def test_4_a_callback_url_reaches_the_shell_as_one_argument(self):
        if not self.stand_in:
            self.skipTest("needs the stand-in shell, which records its arguments")
        # What a hostile page could put in the URL the browser hands to Windows.
        urls = [
            "talvoro://callback?code=XYZ",
            "talvoro://callback?code=a b --flag --app-url=https://evil.example",
            "talvoro://callback?code=one talvoro://callback?code=two",
            "talvoro://callback?code=%22%20--flag%20%22",
            "talvoro://callback?code=x' -- 'y",
        ]
        launcher = "Z:" + str(self.launcher).replace("/", "\\")
        for url in urls:
            with self.subTest(url=url):
                before = len(self.wine.stand_in_log())
                done = self.wine.run(launcher, "talvoro", url, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.wine.stand_in_log()[before:], ["started 1", "arg " + url])

    def test_5_a_shell_that_does_not_close_keeps_the_installation(self):
        if not self.stand_in:
            self.skipTest("needs the stand-in shell, which can refuse to close")
        shell = self.wine.start(self.exe, env={"TALVORO_STAND_IN_STUBBORN": "1"})
        self.addCleanup(self._stop, shell)
        self._wait_for_window()
        # In place (_?=), so the uninstaller's own exit status comes back.
        done = self.wine.run(self.install_dir + "\\uninstall.exe", "/S", "_?=" + self.install_dir,
                             timeout=120)
        self.assertNotEqual(done.returncode, 0, "the uninstaller reported success")
        self.assertIn("ignored a close", self.wine.stand_in_log(), "the shell was never asked")
        installed = self.wine.unix_path(self.install_dir)
        self.assertEqual([rel for rel in self.dist_files() if not (installed / rel).is_file()], [])
        self.assertTrue(self.shortcut.is_file())
        self.assertIsNotNone(self.wine.values(CLASSES + r"\shell\open\command"))
        self.assertIsNotNone(self.wine.values(UNINSTALL))

    def test_6_silent_uninstall_closes_the_shell_and_leaves_nothing(self):
        shell = None
        if self.stand_in:
            shell = self.wine.start(self.exe)
            self.addCleanup(self._stop, shell)
            self._wait_for_window(after=len(self.wine.stand_in_log()))
        done = self.wine.run(self.install_dir + "\\uninstall.exe", "/S", timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.wine.wait()  # the uninstaller runs from a copy of itself
        if shell:
            self.assertIn("closed", self.wine.stand_in_log())
            self.assertIsNotNone(shell.poll(), "the shell still runs")
        self.assertFalse(self.wine.unix_path(self.install_dir).exists())
        self.assertFalse(self.shortcut.exists())
        for key in (CLASSES, UNINSTALL):
            with self.subTest(key=key):
                self.assertIsNone(self.wine.values(key))
        user_reg = (self.wine.prefix / "user.reg").read_text(encoding="utf-8", errors="replace")
        self.assertNotIn("talvoro", user_reg.lower())

    def _wait_for_window(self, after: int = 0) -> None:
        deadline = time.monotonic() + 30
        while "window" not in self.wine.stand_in_log()[after:]:
            if time.monotonic() > deadline:
                self.fail(f"the stand-in shell did not open its window: {self.wine.stand_in_log()}")
            time.sleep(0.1)

    def _stop(self, shell: subprocess.Popen) -> None:
        if shell.poll() is None:
            self.wine.kill()
            shell.wait(30)


def main() -> None:
    global DIST
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dist", type=Path, help="the Windows dist directory (default: a stand-in)")
    args, rest = parser.parse_known_args()
    DIST = args.dist.resolve() if args.dist else None
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
