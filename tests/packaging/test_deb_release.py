"""The Debian package as a distribution checks it: lintian (pedantic), the
hardening of both ELF files, the AppStream metainfo and the desktop entry; and
that making it again from the same build gives the same bytes.

The package is built as test_deb.py builds it (scripts/package into
$TALVORO_PACKAGE_OUT, build tree $TALVORO_PACKAGE_BUILD_DIR), so in one ctest
run the second build is only the packaging step.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))

import test_deb  # noqa: E402  (the package build of the install test)

ELF_FILES = ("usr/lib/talvoro-desktop/talvoro-desktop",
             "usr/lib/talvoro-desktop/web-extensions/navigation-guard.so")
TOOLS = ("lintian", "hardening-check", "appstreamcli", "desktop-file-validate", "dpkg-deb")


def run(argv: list[str], timeout: float = 600) -> subprocess.CompletedProcess:
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout)


@unittest.skipUnless(all(shutil.which(tool) for tool in TOOLS),
                     "needs " + ", ".join(TOOLS) + " (bash scripts/setup installs them)")
class ReleasePackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.deb = test_deb.package_file()
        cls.dbgsym = cls.deb.with_name(cls.deb.name.replace("talvoro-desktop_",
                                                            "talvoro-desktop-dbgsym_", 1))
        cls.tree = Path(tempfile.mkdtemp(prefix="talvoro-deb-release-"))
        cls.addClassCleanup(shutil.rmtree, cls.tree, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.tree / "main")], check=True)
        subprocess.run(["dpkg-deb", "-x", str(cls.dbgsym), str(cls.tree / "dbgsym")], check=True)

    def test_lintian_finds_no_error_or_warning(self):
        done = run(["lintian", "--pedantic", "--display-level", ">=pedantic", "--no-tag-display-limit",
                    str(self.deb), str(self.dbgsym)])
        tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [], done.stdout)
        self.assertNotIn("error", done.stderr.lower().replace("running with root privileges", ""))

    def test_both_elf_files_have_every_hardening_debians_flags_give(self):
        # Control-flow protection (-fcf-protection) is not among Debian 12's
        # hardening=+all flags; every other check must pass.
        # hardening-check finds FORTIFY by calls to the checked variants
        # (__memcpy_chk, ...), which the compiler emits only where a size is
        # known at compile time. A file built with _FORTIFY_SOURCE whose calls
        # all take run-time sizes (the guard module: memcpy, recv, poll) is
        # reported "only unprotected functions found"; that one verdict is
        # taken for what it is, every other check must still pass.
        unknowable = "Fortify Source functions: no, only unprotected functions found!"
        for rel in ELF_FILES:
            with self.subTest(file=rel):
                path = str(self.tree / "main" / rel)
                done = run(["hardening-check", "--nocfprotection", path])
                if done.returncode != 0 and unknowable in done.stdout:
                    done = run(["hardening-check", "--nocfprotection", "--nofortify", path])
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        main = run(["hardening-check", "--nocfprotection",
                    str(self.tree / "main" / ELF_FILES[0])])
        self.assertIn("Fortify Source functions: yes", main.stdout, "the shell itself")

    def test_the_debug_symbols_belong_to_the_shipped_files(self):
        for rel in ELF_FILES:
            with self.subTest(file=rel):
                notes = run(["readelf", "--notes", str(self.tree / "main" / rel)]).stdout
                build_id = notes.split("Build ID: ")[1].split()[0]
                debug = (self.tree / "dbgsym" / "usr/lib/debug/.build-id" / build_id[:2]
                         / f"{build_id[2:]}.debug")
                self.assertTrue(debug.is_file(), debug)
                sections = run(["readelf", "--sections", "--wide", str(debug)]).stdout
                self.assertIn(".debug_info", sections)
                shipped = run(["readelf", "--sections", "--wide",
                               str(self.tree / "main" / rel)]).stdout
                self.assertNotIn(".debug_info", shipped)

    def test_metainfo_and_desktop_entry_validate(self):
        metainfo = self.tree / "main/usr/share/metainfo/jp.talvoro.desktop.metainfo.xml"
        done = run(["appstreamcli", "validate", "--pedantic", "--no-net", str(metainfo)])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        entry = self.tree / "main/usr/share/applications/jp.talvoro.desktop.desktop"
        done = run(["desktop-file-validate", str(entry)])
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        text = entry.read_text(encoding="utf-8")
        # The window's WM_CLASS is the program's name, which docks match against.
        self.assertIn("\nStartupWMClass=talvoro-desktop\n", text)
        for keyword in ("meeting", "minutes"):
            self.assertRegex(text, rf"\nKeywords=([^\n]*;)?{keyword};")
        for keyword in ("会議", "議事録"):
            self.assertRegex(text, rf"\nKeywords\[ja\]=([^\n]*;)?{keyword};")

    def test_packaging_the_same_build_again_gives_the_same_bytes(self):
        build = Path(os.environ.get("TALVORO_PACKAGE_BUILD_DIR") or ROOT / "build" / "package-linux")
        again = self.tree / "again"
        done = run(["bash", str(ROOT / "packaging" / "deb" / "build-deb"), "--build-dir", str(build),
                    "--out", str(again)])
        self.assertEqual(done.returncode, 0, done.stderr)
        for package in (self.deb, self.dbgsym):
            with self.subTest(package=package.name):
                self.assertEqual((again / package.name).read_bytes(), package.read_bytes())
        # Nor do the binaries carry where they were built, which would differ
        # between two checkouts of one commit.
        for rel in ELF_FILES:
            for tree in ("main", "dbgsym"):
                path = self.tree / "main" / rel
                if tree == "dbgsym":
                    notes = run(["readelf", "--notes", str(path)]).stdout
                    build_id = notes.split("Build ID: ")[1].split()[0]
                    path = (self.tree / "dbgsym" / "usr/lib/debug/.build-id" / build_id[:2]
                            / f"{build_id[2:]}.debug")
                plain = self.tree / "plain"
                subprocess.run(["objcopy", "--decompress-debug-sections", str(path), str(plain)],
                               capture_output=True, check=True)
                data = plain.read_bytes()
                with self.subTest(file=str(path.relative_to(self.tree))):
                    self.assertNotIn(str(ROOT).encode(), data)
                    self.assertNotIn(str(build.resolve()).encode(), data)


if __name__ == "__main__":
    unittest.main(verbosity=2)
