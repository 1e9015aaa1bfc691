"""The packaging steps refuse inputs that would make a broken package.

packaging/deb/build-deb on fake build trees (small programs and modules built
here with the C compiler) and packaging/windows/build-installer on fake dist
directories: a missing or wrong navigation guard module, a sanitizer build, a
dist directory without the executable or the WebView2 loader, a non-Windows
executable, names the installer cannot carry. And the hicolor icons the
package takes from icons/icon.ico. Fast; no root, no Wine.
"""

from __future__ import annotations

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
BUILD_DEB = ROOT / "packaging" / "deb" / "build-deb"
BUILD_INSTALLER = ROOT / "packaging" / "windows" / "build-installer"
MINGW_CC = "x86_64-w64-mingw32-gcc-posix"

sys.path.insert(0, str(ROOT / "packaging" / "deb"))
import hicolor_icons  # noqa: E402
import talvoro_png  # noqa: E402  (tools/, put on the path by hicolor_icons)

ENTRY_POINT = "void webkit_web_extension_initialize_with_user_data(void* e, void* d) {}\n"


def compile_c(source: str, output: Path, *flags: str, compiler: str = "cc") -> None:
    output.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([compiler, "-x", "c", "-", "-o", str(output), *flags], input=source.encode(),
                   check=True, timeout=120)


def run(script: Path, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["bash", str(script), *args], capture_output=True, text=True, timeout=300)


@unittest.skipUnless(shutil.which("cc") and shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"),
                     "needs a C compiler and dpkg-dev")
class DebStepTest(unittest.TestCase):

    def setUp(self) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="talvoro-deb-check-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.build = self.root / "build"
        self.out = self.root / "out"
        compile_c("int main(void) { return 0; }\n", self.build / "src" / "talvoro_desktop")

    def guard(self, source: str = ENTRY_POINT) -> Path:
        path = self.build / "src" / "web-extensions" / "navigation-guard.so"
        compile_c(source, path, "-shared", "-fPIC")
        return path

    def build_deb(self) -> subprocess.CompletedProcess:
        return run(BUILD_DEB, "--build-dir", str(self.build), "--out", str(self.out))

    def test_refuses_a_tree_without_a_proper_guard_module(self):
        cases = {
            "missing": None,
            "no entry point": "int unrelated(void) { return 1; }\n",
        }
        for name, source in cases.items():
            with self.subTest(name):
                shutil.rmtree(self.build / "src" / "web-extensions", ignore_errors=True)
                if source is not None:
                    self.guard(source)
                done = self.build_deb()
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("navigation-guard.so", done.stderr)
                self.assertFalse(list(self.out.glob("*.deb")) if self.out.exists() else [])

    def test_refuses_a_sanitizer_build(self):
        if subprocess.run(["cc", "-fsanitize=address", "-x", "c", "-", "-o", "/dev/null"],
                          input=b"int main(void){return 0;}", capture_output=True).returncode:
            self.skipTest("no AddressSanitizer runtime")
        compile_c("int main(void) { return 0; }\n", self.build / "src" / "talvoro_desktop",
                  "-fsanitize=address")
        self.guard()
        done = self.build_deb()
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("sanitizer", done.stderr)

    def test_a_proper_tree_gives_the_package_with_the_module_beside_the_shell(self):
        self.guard()
        done = self.build_deb()
        self.assertEqual(done.returncode, 0, done.stderr)
        debs = list(self.out.glob("talvoro-desktop_0.1.1_*.deb"))
        self.assertEqual(len(debs), 1)
        listing = subprocess.run(["dpkg-deb", "-c", str(debs[0])], capture_output=True, text=True,
                                 check=True).stdout
        for path in ("./usr/lib/talvoro-desktop/talvoro-desktop",
                     "./usr/lib/talvoro-desktop/web-extensions/navigation-guard.so",
                     "./usr/share/applications/jp.talvoro.desktop.desktop"):
            self.assertIn(path, listing)
        depends = subprocess.run(["dpkg-deb", "-f", str(debs[0]), "Depends"], capture_output=True,
                                 text=True, check=True).stdout
        self.assertIn("libc6", depends, "computed by dpkg-shlibdeps")


class HicolorIconsTest(unittest.TestCase):

    def test_the_icon_bitmaps_decode_to_the_drawn_pixels(self):
        # icons/32x32.png is the same drawing as icon.ico's 32-pixel bitmap, so
        # a decoder that flips rows or swaps channels shows here.
        bitmaps = hicolor_icons.ico_bitmaps((ROOT / "icons" / "icon.ico").read_bytes())
        self.assertEqual(sorted(bitmaps), [16, 24, 32, 48, 64])
        self.assertEqual(bitmaps[32].rgba, talvoro_png.read(str(ROOT / "icons" / "32x32.png")).rgba)


@unittest.skipUnless(shutil.which("makensis") and shutil.which(MINGW_CC),
                     "needs makensis (nsis) and MinGW-w64")
class InstallerStepTest(unittest.TestCase):

    def setUp(self) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="talvoro-nsis-check-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.dist = self.root / "dist"
        self.out = self.root / "out"
        compile_c("int main(void) { return 0; }\n", self.dist / "talvoro_desktop.exe",
                  compiler=MINGW_CC)
        compile_c("int loader;\n", self.dist / "WebView2Loader.dll", "-shared", compiler=MINGW_CC)

    def build_installer(self) -> subprocess.CompletedProcess:
        return run(BUILD_INSTALLER, "--dist", str(self.dist), "--out", str(self.out))

    def test_refuses_a_dist_directory_the_shell_cannot_run_from(self):
        linux_exe = self.root / "linux-exe"
        compile_c("int main(void) { return 0; }\n", linux_exe)
        cases = [
            ("no loader", lambda: (self.dist / "WebView2Loader.dll").unlink(), "WebView2Loader.dll"),
            ("no shell", lambda: (self.dist / "talvoro_desktop.exe").unlink(), "talvoro_desktop.exe"),
            ("not a Windows program",
             lambda: shutil.copy(linux_exe, self.dist / "talvoro_desktop.exe"), "not an x86-64"),
            ("a name NSIS cannot carry",
             lambda: (self.dist / "price$1.txt").write_text("x"), "price$1.txt"),
            ("its own uninstaller", lambda: (self.dist / "uninstall.exe").write_text("x"),
             "uninstall.exe"),
        ]
        for name, spoil, message in cases:
            with self.subTest(name):
                self.setUp()
                spoil()
                done = self.build_installer()
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)
                self.assertFalse(self.out.exists() and list(self.out.glob("*.exe")))

    def test_a_proper_dist_gives_the_installer(self):
        (self.dist / "licenses").mkdir()
        (self.dist / "licenses" / "NOTICE (SDK).txt").write_text("notice\n")
        done = self.build_installer()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue((self.out / "talvoro-desktop_0.1.1_x64-setup.exe").is_file())


if __name__ == "__main__":
    unittest.main(verbosity=2)
