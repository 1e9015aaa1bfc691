"""The main window, its page markers and the command bridge, in the real engine."""

from __future__ import annotations

import statistics
import time
import urllib.parse

import harness
from harness import APP_ORIGIN, APP_PORT, NOT_STARTED, OTHER_ORIGIN, Outcome


def page_requests(world: harness.World, port: int = APP_PORT) -> list[harness.Request]:
    """Document requests only: not the driver's own script, reports or task polls."""
    return [r for r in world.fixture.requests_snapshot()
            if r.port == port and r.method == "GET" and r.path not in ("/driver.js", "/favicon.ico")]


class WindowAndMarkersTest(harness.ShellTestCase):

    def test_window_opens_on_the_app_origin_with_the_desktop_marker(self):
        shell = self.world.start_shell()
        page = self.world.wait_main_page(timeout=60)
        loaded = self.world.fixture.wait_report(
            lambda r: r.body.get("kind") == "loaded" and r.body.get("page") == page.id, 30,
            "the first page's load event")

        self.assertEqual(page_requests(self.world)[0].target, "/?client=desktop")
        self.assertEqual(page.href, APP_ORIGIN + "/?client=desktop")
        harness.measure("start to first page script", f"{(page.hello['at'] / 1000 - shell.started_at) * 1000:.0f} ms")
        harness.measure("start to first load event", f"{(loaded.body['at'] / 1000 - shell.started_at) * 1000:.0f} ms")

    def test_every_top_level_document_carries_the_markers(self):
        _, page = self.launch()
        steps = [("start", None, "/"),
                 ("a link to another page", "/meetings/42?tab=notes", "/meetings/42"),
                 ("a reload", "", "/meetings/42")]
        seen = set()
        for step, target, path in steps:
            if target is not None:
                count = self.world.fixture.report_count()
                page.navigate(target, how="reload" if step == "a reload" else "link")
                page = self.world.wait_main_page(after=count, path=path)
            with self.subTest(step=step, href=page.href):
                self.assertEqual(page.hello["shell"], "desktop")
                self.assertEqual(page.hello["os"], "linux")
                self.assertEqual(page.hello["bridge"], "object")
                self.assertEqual(page.run("return [window.__TALVORO_SHELL__, window.__TALVORO_SHELL_OS__];"),
                                 ["desktop", "linux"])
            seen.add(page.id)
        self.assertEqual(len(seen), len(steps), "each step is a new document")
        # Only the start URL carries the desktop marker; pages the app navigates to
        # are requested as the app asked for them.
        self.assertIn("/meetings/42?tab=notes", [r.target for r in page_requests(self.world)])


class BridgeTest(harness.ShellTestCase):

    def test_granted_commands_answer_and_every_other_command_is_refused(self):
        _, page = self.launch()

        self.assertEqual(page.invoke("meeting_capture_supported"), Outcome(True, True))
        self.assertEqual(page.invoke("stop_meeting_capture"), Outcome(True, None))
        self.assertRejects(page.invoke("read_meeting_capture"), NOT_STARTED, "read with no capture")

        bad_argument = page.invoke("stop_meeting_capture", {"expected": "one"})
        self.assertFalse(bad_argument.ok)
        self.assertIsInstance(bad_argument.value, str)
        self.assertIn("expected", bad_argument.value)

        refused = [
            ("plugin:app|version", None),
            ("plugin:talvoro-push|register", None),
            ("plugin:talvoro-push|permission_state", None),
            ("plugin:opener|open_url", {"url": "http://127.0.0.1:47815/opened-by-the-page"}),
            ("plugin:deep-link|get_current", None),
            ("no_such_command", None),
        ]
        for command, args in refused:
            with self.subTest(command=command):
                outcome = page.invoke(command, args)
                self.assertFalse(outcome.ok, f"{command} resolved with {outcome.value!r}")
                # Rejected with the error value itself (a string), not a script error.
                self.assertIsNone(outcome.thrown)
                self.assertIsInstance(outcome.value, str)
                self.assertIn(command, outcome.value)
        time.sleep(0.5)
        self.assertEqual(self.world.opened_urls(), [], "a refused opener call opened something")

    def test_pages_of_another_origin_reach_nothing(self):
        _, page = self.launch()

        # A frame of another origin inside the app's page.
        count = self.world.fixture.report_count()
        page.run(f"""
            const frame = document.createElement("iframe");
            frame.src = {OTHER_ORIGIN + '/embedded'!r};
            document.body.appendChild(frame);
            return null;""")
        frame = self.world.wait_page(lambda h: not h["top"] and h["origin"] == OTHER_ORIGIN,
                                     after=count, what="the other origin's frame")
        self.assertEqual(frame.hello["bridge"], "undefined")
        self.assertIsNone(frame.hello["shell"])
        attempts = frame.run("""
            const out = {};
            try { out.parent = typeof window.parent.__TALVORO_BRIDGE__; } catch (e) { out.parent = e.name; }
            const direct = async (command) => {
              try {
                const response = await fetch("ipc://localhost/" + command, {method: "POST", body: "{}"});
                return {status: response.status, kind: response.headers.get("X-Reply"),
                        body: await response.text()};
              } catch (e) {
                return {failed: String(e)};
              }
            };
            out.supported = await direct("meeting_capture_supported");
            out.start = await direct("start_meeting_capture");
            return out;""")
        self.assertEqual(attempts["parent"], "SecurityError")
        for command in ("supported", "start"):
            with self.subTest(direct_call=command):
                answer = attempts[command]
                self.assertFalse(answer.get("status") == 200 or answer.get("kind") in ("json", "raw"),
                                 f"a frame of another origin got an answer: {answer}")
        # Its start did nothing: the app's own page still finds no capture.
        self.assertRejects(page.invoke("read_meeting_capture"), NOT_STARTED, "read after the frame's start")

        # The window itself never shows a page of another origin: the navigation
        # is cancelled and the URL goes to the system browser instead. Pop-ups
        # come from a real click, as the engine blocks them otherwise.
        for how in ("location", "link to a new window", "window.open on a click"):
            with self.subTest(how=how):
                target = f"{OTHER_ORIGIN}/top-level?via={urllib.parse.quote(how)}"
                before = len(self.world.opened_urls())
                count = self.world.fixture.report_count()
                if how == "location":
                    page.navigate(target, how="assign")
                else:
                    page.run(f"return await T.cover({target!r}, {'blank' if how.startswith('link') else 'open'!r});")
                    harness.user_click(self.world)
                opened = self.world.wait_opened(before + 1)
                self.assertEqual(opened[before:], [target])
                time.sleep(0.5)
                self.assertEqual(page.run("document.getElementById('cover')?.remove(); return location.href;"),
                                 page.href)
                tops = [r for r in self.world.fixture.reports_since(count)
                        if r.body.get("kind") == "hello" and r.body.get("top")]
                self.assertEqual(tops, [], "a top-level document appeared")

    def test_round_trip_times(self):
        _, page = self.launch()
        times = page.run("""
            const times = [];
            for (let i = 0; i < 200; i++) {
              const t = performance.now();
              const answer = await T.invoke("meeting_capture_supported");
              times.push(performance.now() - t);
              if (answer !== true) throw new Error("answer " + answer);
            }
            return times;""", timeout=120)
        harness.measure("meeting_capture_supported round trip", harness.summary(times))
        self.assertEqual(len(times), 200)
        self.assertLess(statistics.median(times), 1000, "a quick command takes a second")


if __name__ == "__main__":
    harness.main()
