"""The Debian package, installed on this machine for real and removed again.

It is built for the e2e fixture origin (http://127.0.0.1:47813), installed with
dpkg, and then used as a user would: the desktop entry is the system's handler
of talvoro://, and `xdg-open` (or `gio open`) on a callback URL starts a second
copy of the installed shell that hands the URL to the running one, which
finishes the sign-in. Purging the package must leave none of its files behind.

The package is taken from $TALVORO_PACKAGE_DEB, or built with scripts/package
into $TALVORO_PACKAGE_OUT (build tree $TALVORO_PACKAGE_BUILD_DIR). Needs root; it
refuses to run while a talvoro-desktop package is installed already (it would
replace and then purge the user's own installation).
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402
from harness import APP_ORIGIN  # noqa: E402

PACKAGE = "talvoro-desktop"
ENTRY = "jp.talvoro.desktop.desktop"
ENTRY_PATH = Path("/usr/share/applications") / ENTRY
INSTALLED_EXE = "/usr/bin/talvoro-desktop"
BASE64URL_43 = re.compile(r"^[A-Za-z0-9_-]{43}$")
DPKG_PATIENCE = 180.0  # another apt or dpkg run may hold the lock for a while


def run(argv: list[str], *, env: dict[str, str] | None = None, timeout: float = 120,
        check: bool = True) -> subprocess.CompletedProcess:
    done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} exited {done.returncode}:\n{done.stdout}{done.stderr}")
    return done


def dpkg(*args: str) -> subprocess.CompletedProcess:
    """dpkg, waiting while another package run holds the lock."""
    deadline = time.monotonic() + DPKG_PATIENCE
    while True:
        done = run(["dpkg", *args], timeout=300, check=False)
        locked = "lock" in done.stderr and ("dpkg frontend lock" in done.stderr
                                            or "status database area is locked" in done.stderr)
        if not locked or time.monotonic() > deadline:
            return done
        time.sleep(2)


def installed() -> bool:
    done = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], check=False)
    return done.returncode == 0 and "install ok installed" in done.stdout


def package_file() -> Path:
    given = os.environ.get("TALVORO_PACKAGE_DEB")
    if given:
        return Path(given)
    out = Path(os.environ.get("TALVORO_PACKAGE_OUT") or tempfile.mkdtemp(prefix="talvoro-deb-"))
    command = ["bash", str(ROOT / "scripts" / "package"), "--deb", "--app-url", APP_ORIGIN,
               "--out", str(out)]
    if os.environ.get("TALVORO_PACKAGE_BUILD_DIR"):
        command += ["--build-dir", os.environ["TALVORO_PACKAGE_BUILD_DIR"]]
    print("[package] " + " ".join(command), flush=True)
    subprocess.run(command, check=True, timeout=1800)
    debs = sorted(out.glob(f"{PACKAGE}_*_*.deb"))
    if len(debs) != 1:
        raise AssertionError(f"scripts/package left {debs} in {out}")
    return debs[0]


class InstalledPackageTest(unittest.TestCase):
    """Numbered tests: they share one installation, and the last one removes it."""

    @classmethod
    def setUpClass(cls) -> None:
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing a package needs root")
        if installed():
            raise unittest.SkipTest(f"{PACKAGE} is installed on this machine already; "
                                    "this test would replace and then remove it")
        cls.deb = package_file()
        # Directories that exist before the install are shared; the package's own
        # ones must be gone after the purge.
        contents = run(["dpkg-deb", "-c", str(cls.deb)]).stdout
        cls.preexisting = {path for path in cls._paths_of(contents) if os.path.lexists(path)}
        cls.addClassCleanup(cls._purge_quietly)
        done = dpkg("-i", str(cls.deb))
        if done.returncode != 0:
            # Dependencies that are not on the machine yet come from the archive.
            fixed = run(["apt-get", "-f", "install", "-y", "-q", "--no-install-recommends",
                         "-o", f"DPkg::Lock::Timeout={int(DPKG_PATIENCE)}"],
                        env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"}, timeout=900,
                        check=False)
            if fixed.returncode != 0 or not installed():
                raise AssertionError(f"dpkg -i failed:\n{done.stderr}\napt-get -f install:\n"
                                     f"{fixed.stdout}{fixed.stderr}")
        cls.files = [line for line in run(["dpkg", "-L", PACKAGE]).stdout.splitlines()
                     if line and line != "/."]

    @staticmethod
    def _paths_of(contents: str) -> list[str]:
        paths = []
        for line in contents.splitlines():
            # "drwxr-xr-x root/root 0 2026-01-01 10:00 ./usr/bin/ [-> target]"
            name = line.split(None, 5)[5].split(" -> ")[0]
            name = name.removeprefix(".").rstrip("/")
            if name:
                paths.append(name)
        return paths

    @classmethod
    def _purge_quietly(cls) -> None:
        if installed() or run(["dpkg-query", "-W", PACKAGE], check=False).returncode == 0:
            dpkg("--purge", PACKAGE)

    def clean_env(self, home: Path) -> dict[str, str]:
        """A user with no handlers of their own: only what the system says counts."""
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
                "XDG_CONFIG_HOME": str(home / "config"), "XDG_DATA_HOME": str(home / "data"),
                "LANG": "C.UTF-8"}

    # ------------------------------------------------------------------ the installation

    def test_1_files_entry_and_scheme_handler(self):
        self.assertTrue(installed())
        expected = {
            "/usr/bin/talvoro-desktop",
            "/usr/lib/talvoro-desktop/talvoro-desktop",
            "/usr/lib/talvoro-desktop/web-extensions/navigation-guard.so",
            str(ENTRY_PATH),
            "/usr/share/metainfo/jp.talvoro.desktop.metainfo.xml",
            "/usr/share/man/man1/talvoro-desktop.1.gz",
            "/usr/share/doc/talvoro-desktop/copyright",
            "/usr/share/doc/talvoro-desktop/changelog.gz",
        } | {f"/usr/share/icons/hicolor/{n}x{n}/apps/jp.talvoro.desktop.png"
             for n in (16, 24, 32, 48, 64, 128, 256)}
        self.assertLessEqual(expected, set(self.files))
        # The shell finds its module beside the real file, not beside the link.
        self.assertEqual(os.path.realpath(INSTALLED_EXE), "/usr/lib/talvoro-desktop/talvoro-desktop")
        self.assertTrue(os.access(INSTALLED_EXE, os.X_OK))

        validate = run(["desktop-file-validate", str(ENTRY_PATH)], check=False)
        self.assertEqual(validate.returncode, 0, validate.stdout + validate.stderr)
        self.assertEqual(validate.stdout + validate.stderr, "", "desktop-file-validate had remarks")
        entry = dict(line.split("=", 1) for line in ENTRY_PATH.read_text(encoding="utf-8").splitlines()
                     if "=" in line)
        self.assertEqual(entry["Name"], "TALVORO")
        self.assertEqual(entry["Icon"], "jp.talvoro.desktop")
        self.assertEqual(entry["MimeType"], "x-scheme-handler/talvoro;")
        self.assertRegex(entry["Exec"], r"^\S*talvoro-desktop %u$")

        with tempfile.TemporaryDirectory() as home:
            query = run(["xdg-mime", "query", "default", "x-scheme-handler/talvoro"],
                        env=self.clean_env(Path(home)))
        self.assertEqual(query.stdout.strip(), ENTRY)

        fields = run(["dpkg-query", "-W", "-f=${Version}\t${Depends}\t${Recommends}\t${Description}",
                      PACKAGE]).stdout
        version, depends, recommends, description = fields.split("\t", 3)
        self.assertEqual(version, "0.1.1")
        self.assertIn("gstreamer1.0-pulseaudio | gstreamer1.0-pipewire", depends)
        self.assertRegex(depends, r"libwebkit2gtk-4\.1-0 \(>= [^)]+\)", "from dpkg-shlibdeps")
        self.assertIn("fonts-noto-cjk", recommends)
        synopsis = description.splitlines()[0]
        self.assertEqual(synopsis, "Desktop app of the TALVORO meeting-notes service")
        self.assertLess(len(synopsis), 80)

        icon_cache = Path("/usr/share/icons/hicolor/icon-theme.cache")
        if icon_cache.exists():
            self.assertIn(b"jp.talvoro.desktop", icon_cache.read_bytes(), "icon cache refreshed")

    # ------------------------------------------------------------------ talvoro:// for real

    def test_2_callback_urls_opened_by_the_desktop_reach_the_running_shell(self):
        os.environ["TALVORO_E2E_EXE"] = INSTALLED_EXE  # the World starts this shell
        world = harness.World(pulse=False)
        self.addCleanup(self._close_world, world)
        self._only_the_system_handles_talvoro(world)

        # (how the desktop opens it, the callback URL, the code the exchange must carry).
        # Whatever the URL holds, it reaches the shell as one argument: quotes,
        # spaces and option-like words stay inside the code.
        cases = [
            (["xdg-open"], "talvoro://callback?code=XYZ", "XYZ"),
            (["gio", "open"], "talvoro://callback?code=from-gio", "from-gio"),
            (["xdg-open"], 'talvoro://callback?code=a b" --new-window \'x\'',
             'a b" --new-window \'x\''),
            (["xdg-open"], "talvoro://callback?code=one talvoro://callback?code=two",
             "one talvoro://callback?code=two"),
        ]
        count = world.fixture.report_count()
        first = world.start_shell()
        page = world.wait_main_page(timeout=60, after=count)
        for number, (opener, url, code) in enumerate(cases, start=1):
            with self.subTest(opener=opener[0], url=url):
                page.navigate("/api/auth/cognito/login?next=%2Fmeetings")
                opened = world.wait_opened(number)
                login = urllib.parse.urlsplit(opened[-1])
                challenge = dict(urllib.parse.parse_qsl(login.query))["app_challenge"]

                count = world.fixture.report_count()
                done = subprocess.run([*opener, url], env=world.base_env(), capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr + world.describe())
                page = world.wait_main_page(after=count, path=harness.EXCHANGE_PATH)
                exchange = urllib.parse.urlsplit(page.href)
                pairs = urllib.parse.parse_qsl(exchange.query, keep_blank_values=True)
                self.assertEqual([name for name, _ in pairs], ["code", "verifier"])
                self.assertEqual(pairs[0][1], code)
                self.assertRegex(pairs[1][1], BASE64URL_43)
                self.assertEqual(harness.pkce_challenge(pairs[1][1]), challenge)
                self.assertIsNone(first.proc.poll(), "the running shell ended")
        # The fake browser was never handed a callback: the desktop routed each to the shell.
        self.assertFalse([u for u in world.opened_urls() if u.startswith("talvoro:")])
        exchanges = [r for r in world.fixture.requests_snapshot() if r.path == harness.EXCHANGE_PATH]
        self.assertEqual(len(exchanges), len(cases))

    @staticmethod
    def _close_world(world: harness.World) -> None:
        reports = world.close()
        if reports:
            raise AssertionError("the shell reported a sanitizer error:\n" + "\n".join(reports))

    @staticmethod
    def _only_the_system_handles_talvoro(world: harness.World) -> None:
        # The harness's fake browser also claims talvoro:// (to catch a shell that
        # hands callbacks out); here the installed desktop entry must be the handler.
        mimeapps = world.config / "mimeapps.list"
        mimeapps.write_text("".join(line + "\n" for line in mimeapps.read_text().splitlines()
                                    if not line.startswith("x-scheme-handler/talvoro=")))
        fake = world.data / "applications" / "fakebrowser.desktop"
        fake.write_text(fake.read_text().replace("x-scheme-handler/talvoro;", ""))
        query = run(["xdg-mime", "query", "default", "x-scheme-handler/talvoro"],
                    env=world.base_env())
        if query.stdout.strip() != ENTRY:
            raise AssertionError(f"the world's handler of talvoro:// is {query.stdout.strip()!r}")

    # ------------------------------------------------------------------ removal

    def test_9_purge_leaves_nothing_behind(self):
        done = dpkg("--purge", PACKAGE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertFalse(installed())
        left = [path for path in self.files if os.path.lexists(path) and path not in self.preexisting]
        self.assertEqual(left, [])
        # The caches forgot the entry: nothing claims talvoro:// any more.
        cache = Path("/usr/share/applications/mimeinfo.cache")
        if cache.exists():
            self.assertNotIn(ENTRY, cache.read_text(encoding="utf-8", errors="replace"))
        with tempfile.TemporaryDirectory() as home:
            query = run(["xdg-mime", "query", "default", "x-scheme-handler/talvoro"],
                        env=self.clean_env(Path(home)), check=False)
        self.assertEqual(query.stdout.strip(), "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
