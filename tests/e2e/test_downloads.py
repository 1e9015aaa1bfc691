"""Downloads the web app starts, in the real engine.

The shell saves a download of the web app's page into the user's download folder
(XDG_DOWNLOAD_DIR of user-dirs.dirs, set per test) under the suggested name,
numbered rather than replacing a file, only once it is complete; tells the user on
the session bus's notification service (a fake here, fake_notifications.py) with an
action that opens the folder; keeps the page and a running capture; and refuses a
download that a document of another origin starts.
"""

from __future__ import annotations

import json
import os
import select
import subprocess
import urllib.parse
from pathlib import Path

import harness
from harness import APP_ORIGIN, OTHER_ORIGIN, download_body

SYSTEM_PYTHON = "/usr/bin/python3"
FAKE_SERVICE = Path(__file__).resolve().parent / "fake_notifications.py"

DONE_TITLE = "ダウンロードが完了しました"
FAILED_TITLE = "ダウンロードできませんでした"
OPEN_FOLDER = "フォルダを開く"
REFUSED = "is refused"  # the shell's line on stderr for a refused download
# How the bridge rejects a call the engine failed before it reached the shell.
ENGINE_DROPPED = "the call did not reach the application"


class Notifications:
    """The fake notification service, started on the world's session bus."""

    def __init__(self, world: harness.World) -> None:
        if not os.access(SYSTEM_PYTHON, os.X_OK):
            raise harness.HarnessError(f"{SYSTEM_PYTHON} (with python3-gi) is needed")
        self.proc = world.procs.start(
            "fake-notifications", [SYSTEM_PYTHON, str(FAKE_SERVICE)], env=world.base_env(),
            stdout=subprocess.PIPE, stdin=subprocess.PIPE,
            stderr=open(world.logs / "notifications.log", "wb"))
        self.records: list[dict] = []
        self._buffer = b""
        self.wait(lambda r: r.get("ready"), 15, "the fake notification service")

    def _read(self, timeout: float) -> bool:
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return False
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        if not chunk:
            raise harness.HarnessError("the fake notification service ended")
        self._buffer += chunk
        while b"\n" in self._buffer:
            line, self._buffer = self._buffer.split(b"\n", 1)
            self.records.append(json.loads(line))
        return True

    def wait(self, match, timeout: float, what: str) -> dict:
        def found():
            for record in self.records:
                if match(record):
                    return record
            self._read(0.1)
            return None
        return harness.wait_until(found, timeout, what)

    def notices(self) -> list[dict]:
        return [record for record in self.records if "summary" in record]

    def wait_notices(self, count: int, timeout: float = 20.0) -> list[dict]:
        def enough():
            if len(self.notices()) >= count:
                return self.notices()
            self._read(0.1)
            return None
        return harness.wait_until(enough, timeout, f"{count} notification(s)")

    def invoke(self, notice_id: int, action: str) -> None:
        self.proc.stdin.write(f"invoke {notice_id} {action}\n".encode())
        self.proc.stdin.flush()
        self.wait(lambda r: r.get("invoked") == notice_id, 10, "the action to be raised")


class DownloadTestCase(harness.ShellTestCase):
    def setUp(self) -> None:
        super().setUp()
        # Japanese like the folder of a Japanese desktop, so the path is UTF-8 throughout.
        self.folder = self.world.home / "ダウンロード"
        (self.world.config / "user-dirs.dirs").write_text(
            'XDG_DOWNLOAD_DIR="$HOME/ダウンロード"\n', encoding="utf-8")
        self.notifications = Notifications(self.world)

    def folder_names(self) -> set[str]:
        return {entry.name for entry in self.folder.iterdir()} if self.folder.exists() else set()

    def wait_file(self, name: str, timeout: float = 20.0) -> bytes:
        path = self.folder / name
        harness.wait_until(path.exists, timeout, f"{path} to appear", details=self.world.describe)
        return path.read_bytes()

    def wait_stderr(self, shell: harness.Shell, text: str, count: int, timeout: float = 20.0) -> None:
        harness.wait_until(lambda: shell.stderr().count(text) >= count, timeout,
                           f"{count} line(s) with {text!r} on the shell's stderr",
                           details=self.world.describe)

    def download_link(self, page: harness.Page, url: str) -> None:
        """A click on a plain link to `url` in the page. Not awaited: the engine
        fails the document's requests begun while the link's navigation was
        under way (the task's own answer may be one), when that navigation ends
        without a document, as a download's does."""
        page.submit(f"""
            const link = document.createElement("a");
            link.href = {json.dumps(url)};
            document.body.appendChild(link);
            link.click();
            return null;""")

    def blob_download(self, page: harness.Page, name: str, text: str) -> None:
        """What a web app does to save what it made itself: an <a download> of a blob."""
        page.submit(f"""
            const blob = new Blob([{json.dumps(text)}], {{type: "text/plain"}});
            const link = document.createElement("a");
            link.href = URL.createObjectURL(blob);
            link.download = {json.dumps(name)};
            document.body.appendChild(link);
            link.click();
            return null;""")


# A capture driven as the web app does (start, then reads back to back) until
# the test says stop; it counts the reads that brought samples, and those after
# the test's mark.
_READS = """
const R = window.__reads = {samples: 0, after: 0, failed: [], mark: false, stop: false};
const started = await T.invoke("start_meeting_capture");
await T.post({kind: "reads-started"});
while (!R.stop) {
  try {
    const chunk = await T.invoke("read_meeting_capture");
    if (chunk.byteLength > 4) {
      R.samples++;
      if (R.mark) R.after++;
    }
  } catch (error) {
    if (error instanceof Error) throw error;
    R.failed.push(String(error));
    await T.sleep(100);
  }
}
return {started, samples: R.samples, after: R.after, failed: R.failed};
"""


class SavedDownloadsTest(DownloadTestCase):
    pulse = True

    def test_downloads_are_saved_whole_under_their_names_and_the_capture_runs_on(self):
        shell, page = self.launch()
        reads = page.submit(_READS)
        self.world.fixture.wait_report(lambda r: r.body.get("kind") == "reads-started", 15,
                                       "the page's capture to start")
        count = self.world.fixture.report_count()

        name = "R&D 議事録.txt"
        url = f"{APP_ORIGIN}/download/{urllib.parse.quote(name)}?size=300000"
        self.download_link(page, url)
        self.assertEqual(self.wait_file(name), download_body(name, 300000), "the attachment")
        self.download_link(page, url)
        self.assertEqual(self.wait_file("R&D 議事録 (1).txt"), download_body(name, 300000),
                         "the same name a second time")
        self.blob_download(page, "メモ.txt", "会議のメモ\n")
        self.assertEqual(self.wait_file("メモ.txt").decode("utf-8"), "会議のメモ\n", "the blob")

        notices = self.notifications.wait_notices(3)
        self.assertEqual(self.folder_names(), {name, "R&D 議事録 (1).txt", "メモ.txt"},
                         "nothing partial is left, nothing else is there")

        # The page stayed: the same document answers, and none other came.
        self.assertEqual(page.run("return T.page;"), page.id)
        self.assertFalse([r for r in self.world.fixture.reports_since(count)
                          if r.body.get("kind") == "hello" and r.body.get("top")],
                         "a download replaced the page")
        # The capture beside it kept delivering: samples come after the
        # downloads, no read failed for the capture's sake (a read the engine
        # dropped with the link's navigation never reached the shell), and it
        # is still the first capture.
        page.run("window.__reads.mark = true; return null;")
        harness.wait_until(lambda: page.run("return window.__reads.after;") >= 3, 20,
                           "reads with samples after the downloads", interval=0.1)
        page.run("window.__reads.stop = true; return null;")
        run = page.result(reads, timeout=20)
        for error in run["failed"]:
            self.assertTrue(error.startswith(ENGINE_DROPPED), f"a read failed: {error!r}")
        self.assertEqual(run["started"]["generation"], 1)
        self.assertEqual(page.invoke("start_meeting_capture").value["generation"], 1,
                         "the capture was stopped and started anew")

        # One notice per file, naming it (the service shows markup: "&" escaped).
        for notice, shown in zip(notices, ["R&amp;D 議事録.txt", "R&amp;D 議事録 (1).txt", "メモ.txt"]):
            self.assertEqual(notice["summary"], DONE_TITLE)
            self.assertIn(shown, notice["body"])
            self.assertEqual(notice["actions"][1::2], [OPEN_FOLDER])
            self.assertEqual(notice["image"], [32, 32], "the product's icon")
        # Its action opens the folder with the system's handler (the file
        # manager's .desktop entry takes %u, and GIO hands a local folder as its path).
        self.notifications.invoke(notices[0]["id"], notices[0]["actions"][0])
        opened = self.world.wait_opened(1)
        self.assertEqual(opened, [str(self.folder)])
        self.assertEqual(shell.proc.poll(), None)


class RefusedAndFailedDownloadsTest(DownloadTestCase):
    def test_a_frame_of_another_origin_saves_nothing(self):
        shell, page = self.launch()
        count = self.world.fixture.report_count()
        page.run(f"""
            const frame = document.createElement("iframe");
            frame.src = {json.dumps(OTHER_ORIGIN + '/embedded')!s};
            document.body.appendChild(frame);
            return null;""")
        frame = self.world.wait_page(lambda h: not h["top"] and h["origin"] == OTHER_ORIGIN,
                                     after=count, what="the other origin's frame")
        self.blob_download(frame, "other.txt", "not ours")
        self.wait_stderr(shell, REFUSED, 1)
        self.download_link(frame, f"{OTHER_ORIGIN}/download/other.bin")
        self.wait_stderr(shell, REFUSED, 2)
        # The app's own download after them is saved: the refusals were what they say.
        self.download_link(page, f"{APP_ORIGIN}/download/ours.bin")
        self.wait_file("ours.bin")
        self.notifications.wait_notices(1)
        self.assertEqual(self.folder_names(), {"ours.bin"})
        self.assertEqual(len(self.notifications.notices()), 1, "a refused download was announced")
        self.assertIn(OTHER_ORIGIN, shell.stderr())

    def test_a_transfer_that_breaks_off_leaves_no_file_and_is_reported(self):
        shell, page = self.launch()
        self.download_link(page, f"{APP_ORIGIN}/download-broken/half.bin?size=200000")
        notice = self.notifications.wait_notices(1)[0]
        self.assertEqual(notice["summary"], FAILED_TITLE)
        self.assertIn("half.bin", notice["body"])
        self.assertEqual(notice["actions"], [])
        self.assertEqual(self.folder_names(), set(), "a partial file was left")
        self.assertIn("half.bin", shell.stderr())


if __name__ == "__main__":
    harness.main()
