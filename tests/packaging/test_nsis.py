"""The Windows installers (NSIS per user, MSI per machine), run under Wine in one
fresh private prefix.

Both are made with scripts/package from a dist directory: the one named by
--dist or $TALVORO_WINDOWS_DIST (the real dist/windows/), else a stand-in laid
out here (stand_in_shell.cpp built with MinGW-w64 as talvoro_desktop.exe, a
stand-in WebView2Loader.dll and licence files), signed with a throw-away
self-signed certificate made here; and the same again as version 0.1.0 from a
copy of the dist directory with one file more. The older NSIS installer is
installed first and the user's data seeded, then the current one over it
(silently, /S): the upgrade, the files, shortcut and registry values
(`reg query`) are read back, a downgrade is refused, a shell that does not
close keeps the installation whole and the quiet uninstall says so, and the
uninstaller keeps the user's data unless told to remove it. The MSI is
installed, upgraded over the older one, refused as a downgrade and removed with
msiexec /qn.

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
MACHINE_CLASSES = r"HKLM\Software\Classes\talvoro"
OLD_VERSION = "0.1.0"
OLD_ONLY = "licenses/only-in-0.1.0.txt"  # a file the current version no longer ships
USER_DATA_FILE = "profile-of-the-user.txt"
# The installer's exit statuses (packaging/windows/talvoro.nsi).
EXIT_STOPPED, EXIT_DOWNGRADE, EXIT_NO_WEBVIEW2 = 2, 3, 4
# The shell's own link to the runtime, which the installer must offer too.
WEBVIEW2_PAGE = re.search(r'WEBVIEW2_RUNTIME_DOWNLOAD_URL\[\]\s*=\s*"([^"]+)"', (
    ROOT / "platform" / "win32" / "runtime_page.hpp").read_text(encoding="utf-8"))[1]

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


def make_test_certificate(target: Path) -> tuple[Path, Path, str]:
    """A self-signed code-signing certificate: (PKCS#12 file, certificate PEM, password)."""
    target.mkdir()
    key, cert, pfx, password = target / "key.pem", target / "cert.pem", target / "test.pfx", "t3st-only"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=TALVORO test signing (throw-away)", "-addext",
                    "extendedKeyUsage=codeSigning", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=120)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(cert),
                    "-out", str(pfx), "-passout", "env:TEST_PFX_PASSWORD"],
                   env={**os.environ, "TEST_PFX_PASSWORD": password}, check=True,
                   capture_output=True, timeout=120)
    return pfx, cert, password


def build_packages(dist: Path, out: Path, env: dict[str, str]) -> subprocess.CompletedProcess:
    done = subprocess.run(["bash", str(ROOT / "scripts" / "package"), "--windows",
                           "--windows-dist", str(dist), "--out", str(out)],
                          env={**os.environ, **env}, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise AssertionError(f"scripts/package failed:\n{done.stdout}{done.stderr}")
    return done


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
@unittest.skipUnless(shutil.which("wixl"), "wixl (Debian package wixl) is not installed")
@unittest.skipUnless(shutil.which("osslsigncode"), "osslsigncode is not installed")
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
        old_dist = cls.root / "dist-0.1.0"
        shutil.copytree(dist, old_dist)
        (old_dist / OLD_ONLY).parent.mkdir(exist_ok=True)
        (old_dist / OLD_ONLY).write_text("shipped by 0.1.0 only\n")

        pfx, cls.certificate, password = make_test_certificate(cls.root / "certificate")
        signing = {"TALVORO_SIGN_CERT": str(pfx), "TALVORO_SIGN_PASSWORD": password}
        out, old_out = cls.root / "out", cls.root / "out-0.1.0"
        cls.package_log = build_packages(dist, out, signing)
        build_packages(old_dist, old_out, {**signing, "TALVORO_PACKAGE_VERSION": OLD_VERSION})
        cls.installer = out / "talvoro-desktop_0.1.1_x64-setup.exe"
        cls.msi = out / "talvoro-desktop_0.1.1_x64.msi"
        cls.old_installer = old_out / f"talvoro-desktop_{OLD_VERSION}_x64-setup.exe"
        cls.old_msi = old_out / f"talvoro-desktop_{OLD_VERSION}_x64.msi"
        for package in (cls.installer, cls.msi, cls.old_installer, cls.old_msi):
            assert package.is_file(), f"scripts/package made no {package.name}"

        cls.wine = Wine(cls.root)
        cls.addClassCleanup(cls.wine.kill)
        cls.localappdata = cls.wine.folder("LOCALAPPDATA")
        cls.appdata = cls.wine.folder("APPDATA")
        cls.temp = cls.wine.folder("TEMP")
        cls.install_dir = cls.localappdata + r"\Programs\TALVORO"
        cls.exe = cls.install_dir + "\\" + EXE
        cls.user_data = cls.wine.unix_path(cls.localappdata + r"\jp.talvoro.desktop")
        cls.shortcut = cls.wine.unix_path(cls.appdata + r"\Microsoft\Windows\Start Menu\Programs\TALVORO.lnk")
        # The older version with its extra file and the user's data, then the upgrade.
        cls.old_install_status = cls.install(cls.old_installer)
        cls.old_only_was_installed = (cls.wine.unix_path(cls.install_dir) / OLD_ONLY).is_file()
        cls.user_data.mkdir(parents=True, exist_ok=True)
        (cls.user_data / USER_DATA_FILE).write_text("cookies\n")
        cls.install_status = cls.install(cls.installer)

    @classmethod
    def install(cls, installer: Path, *args: str) -> int:
        done = cls.wine.run(cls.windows_path(installer), "/S", *args, timeout=300)
        cls.wine.wait()
        return done.returncode

    @staticmethod
    def windows_path(path: Path) -> str:
        return "Z:" + str(path).replace("/", "\\")

    def installed_version(self) -> str | None:
        entry = self.wine.values(UNINSTALL)
        return entry["DisplayVersion"][1] if entry else None

    def dist_files(self) -> list[Path]:
        return sorted(p.relative_to(self.dist) for p in self.dist.rglob("*") if p.is_file())

    def verify_signature(self, path: Path) -> None:
        done = subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.certificate),
                               "-in", str(path)], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, f"{path.name}: {done.stdout}{done.stderr}")
        self.assertIn("Signature verification: ok", done.stdout)

    def test_0_every_file_of_ours_is_signed(self):
        installed = self.wine.unix_path(self.install_dir)
        for path in (self.installer, self.msi, self.old_installer, self.old_msi,
                     installed / EXE, installed / "uninstall.exe"):
            with self.subTest(file=path.name):
                self.verify_signature(path)
        # The password never reaches the output.
        self.assertNotIn("t3st-only", self.package_log.stdout + self.package_log.stderr)

    def test_1_installs_for_the_user_without_admin(self):
        # Wine has no WebView2 Runtime: installed, and the silent run says what is missing.
        self.assertEqual(self.old_install_status, EXIT_NO_WEBVIEW2)
        self.assertEqual(self.install_status, EXIT_NO_WEBVIEW2)
        log = self.wine.unix_path(self.temp + r"\talvoro-desktop-setup.log").read_text()
        self.assertIn("WebView2 Runtime is missing", log)
        self.assertIn(WEBVIEW2_PAGE, log)
        installed = self.wine.unix_path(self.install_dir)
        for rel in self.dist_files():
            with self.subTest(file=str(rel)):
                if str(rel) == EXE:
                    self.assertTrue((installed / rel).is_file())  # packed signed (test_0)
                else:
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
            "URLInfoAbout": ("REG_SZ", "https://app.talvoro.jp"),
            "HelpLink": ("REG_SZ", "https://app.talvoro.jp"),
            "DisplayIcon": ("REG_SZ", f"{quoted},0"),
            "InstallLocation": ("REG_SZ", self.install_dir),
            "UninstallString": ("REG_SZ", f'"{self.install_dir}\\uninstall.exe"'),
            "QuietUninstallString": ("REG_SZ", f'"{self.install_dir}\\uninstall.exe" /S _?={self.install_dir}'),
        }.items():
            with self.subTest(value=name):
                self.assertEqual(entry.get(name), value)
        self.assertEqual(entry["InstallDate"][0], "REG_SZ")
        self.assertRegex(entry["InstallDate"][1], r"^20[0-9]{2}(0[1-9]|1[0-2])(0[1-9]|[12][0-9]|3[01])$")
        self.assertEqual(entry["EstimatedSize"][0], "REG_DWORD")
        self.assertGreater(int(entry["EstimatedSize"][1], 16), 0)

    def test_3a_the_upgrade_removed_the_older_version_and_kept_the_users_data(self):
        self.assertTrue(self.old_only_was_installed, "the older installer did not install its file")
        self.assertFalse((self.wine.unix_path(self.install_dir) / OLD_ONLY).exists(),
                         "a file of the older version lingers after the upgrade")
        self.assertEqual(self.installed_version(), "0.1.1")
        self.assertEqual((self.user_data / USER_DATA_FILE).read_text(), "cookies\n")

    def test_3b_a_downgrade_is_refused(self):
        status = self.install(self.old_installer)
        self.assertEqual(status, EXIT_DOWNGRADE)
        self.assertEqual(self.installed_version(), "0.1.1")
        self.assertFalse((self.wine.unix_path(self.install_dir) / OLD_ONLY).exists())
        self.assertTrue((self.wine.unix_path(self.install_dir) / EXE).is_file())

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
        # As a deployment tool runs it: the registered quiet uninstall command.
        done = self.wine.run(self.install_dir + "\\uninstall.exe", "/S", "_?=" + self.install_dir,
                             timeout=120)
        self.assertEqual(done.returncode, EXIT_STOPPED, "the uninstaller did not report the stop")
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
        # Unticked by default: the user's sign-in stays for a later installation.
        self.assertEqual((self.user_data / USER_DATA_FILE).read_text(), "cookies\n")

    def test_7_purge_removes_the_users_data_too(self):
        self.assertEqual(self.install(self.installer), EXIT_NO_WEBVIEW2)
        done = self.wine.run(self.install_dir + "\\uninstall.exe", "/S", "/PURGE",
                             "_?=" + self.install_dir, timeout=120)
        self.wine.wait()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(self.user_data.exists(), "the user's data is still there")
        self.assertIsNone(self.wine.values(UNINSTALL))
        # Run in place, the uninstaller still takes itself and the folder away.
        self.assertFalse(self.wine.unix_path(self.install_dir).exists())

    # ------------------------------------------------------------------ the MSI

    def test_8_msi_installs_upgrades_refuses_a_downgrade_and_removes(self):
        program_files = self.wine.unix_path(r"C:\Program Files\TALVORO")
        command = self.wine.values(MACHINE_CLASSES + r"\shell\open\command")
        self.assertIsNone(command, "left over from the per-user tests")

        self.assertEqual(self.msiexec("/i", self.old_msi), 0)
        self.assertTrue((program_files / OLD_ONLY).is_file())
        self.assertEqual(self.msiexec("/i", self.msi), 0)
        with self.subTest(what="upgrade"):
            self.assertFalse((program_files / OLD_ONLY).exists(), "a file of 0.1.0 lingers")
            for rel in self.dist_files():
                self.assertTrue((program_files / rel).is_file(), rel)
            self.verify_signature(program_files / EXE)
        with self.subTest(what="scheme"):
            exe = r"C:\Program Files\TALVORO" + "\\" + EXE
            self.assertEqual(self.wine.values(MACHINE_CLASSES + r"\shell\open\command"),
                             {"(Default)": ("REG_SZ", f'"{exe}" "%1"')})
            self.assertEqual(self.wine.values(MACHINE_CLASSES).get("URL Protocol"), ("REG_SZ", ""))
        # Per machine (ALLUSERS=1), the shortcut goes to Windows Installer's
        # ProgramMenuFolder, on Windows the common programs folder. Wine 8's
        # msi resolves that folder to the user's own, so the test finds it there.
        properties = subprocess.run(["msiinfo", "export", str(self.msi), "Property"],
                                    capture_output=True, text=True, check=True).stdout
        self.assertIn("ALLUSERS\t1", properties)
        shortcuts = subprocess.run(["msiinfo", "export", str(self.msi), "Shortcut"],
                                   capture_output=True, text=True, check=True).stdout
        self.assertIn("\tProgramMenuFolder\tTALVORO\t", shortcuts)
        shortcut = self.wine.unix_path(self.appdata + r"\Microsoft\Windows\Start Menu\Programs\TALVORO.lnk")
        with self.subTest(what="shortcut"):
            self.assertTrue(shortcut.is_file(), shortcut)
            target = r"C:\Program Files\TALVORO" + "\\" + EXE
            data = shortcut.read_bytes()
            self.assertTrue(target.encode("utf-16-le") in data or target.encode("ascii") in data,
                            "the shortcut does not name the installed executable")
        with self.subTest(what="downgrade"):
            self.assertNotEqual(self.msiexec("/i", self.old_msi), 0, "0.1.0 was installed over 0.1.1")
            self.assertTrue((program_files / EXE).is_file())
            self.assertFalse((program_files / OLD_ONLY).exists())

        self.assertEqual(self.msiexec("/x", self.msi), 0)
        self.assertFalse(program_files.exists() and any(program_files.rglob("*")),
                         "files are left in Program Files")
        self.assertFalse(shortcut.exists())
        self.assertIsNone(self.wine.values(MACHINE_CLASSES))

    def msiexec(self, action: str, package: Path) -> int:
        done = self.wine.run("msiexec", action, self.windows_path(package), "/qn", timeout=300)
        self.wine.wait()
        return done.returncode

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
