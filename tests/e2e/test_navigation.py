"""Navigation policy and desktop sign-in, in the real engine with a fake system browser."""

from __future__ import annotations

import re
import time
import unittest
import urllib.parse

import harness
from harness import APP_ORIGIN, APP_PORT, OTHER_ORIGIN

# Nothing listens here: a site that does not answer.
UNREACHABLE_ORIGIN = "http://127.0.0.1:47815"

BASE64URL_43 = re.compile(r"^[A-Za-z0-9_-]{43}$")


class NavigationPolicyTest(harness.ShellTestCase):

    # (what, target as the page writes it, how the page leaves, URL the browser gets)
    HANDED_TO_THE_BROWSER = [
        ("another site", OTHER_ORIGIN + "/elsewhere?from=link", "link",
         OTHER_ORIGIN + "/elsewhere?from=link"),
        ("the app's host under another name", f"http://localhost:{APP_PORT}/meetings", "link",
         f"http://localhost:{APP_PORT}/meetings"),
        ("the admin area", "/admin", "link", APP_ORIGIN + "/admin"),
        ("a page under the admin area", "/admin/users?id=7", "assign", APP_ORIGIN + "/admin/users?id=7"),
        ("a mail link", "mailto:support@example.org?subject=%E4%BC%9A%E8%AD%B0", "link",
         "mailto:support@example.org?subject=%E4%BC%9A%E8%AD%B0"),
    ]
    # Cancelled without anything being opened.
    DROPPED = [
        ("a phone link", "tel:+81-3-0000-0000"),
        ("the callback scheme", "talvoro://callback?code=from-the-page"),
    ]
    # Pages of the app that only look like the admin area or the login endpoint.
    SHOWN = ["/administrator", "/Admin", "/x/admin", "/api/auth/cognito/login/"]

    def test_links_that_do_not_belong_in_the_window_go_to_the_system_browser(self):
        self.shell, self.page = self.launch()
        for what, target, how, handed in self.HANDED_TO_THE_BROWSER:
            with self.subTest(what):
                page = self._live_page()
                before = len(self.world.opened_urls())
                count = self.world.fixture.report_count()
                page.navigate(target, how=how)
                opened = self.world.wait_opened(before + 1)
                self.assertEqual(opened[before:], [handed])
                # The window stays on the page that had the link.
                self.assertEqual(page.run("return location.href;", timeout=5), page.href)
                self.assertEqual(self._top_documents_since(count), [])

        for what, target in self.DROPPED:
            with self.subTest(what):
                page = self._live_page()
                before = len(self.world.opened_urls())
                page.navigate(target)
                time.sleep(1.0)
                self.assertEqual(self.world.opened_urls()[before:], [])
                self.assertEqual(page.run("return location.href;", timeout=5), page.href)

        for path in self.SHOWN:
            with self.subTest(path):
                page = self._live_page()
                before = len(self.world.opened_urls())
                count = self.world.fixture.report_count()
                page.navigate(path)
                self.page = self.world.wait_main_page(after=count, path=path, timeout=10)
                self.assertEqual(self.world.opened_urls()[before:], [])

    # A site that does not answer never responds: the load's failure is judged instead.
    def test_a_link_to_a_site_that_does_not_answer_goes_to_the_system_browser(self):
        self.shell, self.page = self.launch()
        before = len(self.world.opened_urls())
        self.page.navigate(UNREACHABLE_ORIGIN + "/down", how="link")
        opened = self.world.wait_opened(before + 1)
        self.assertEqual(opened[before:], [UNREACHABLE_ORIGIN + "/down"])
        self.assertEqual(self.page.run("return location.href;", timeout=5), self.page.href)

    def _live_page(self) -> harness.Page:
        """The window's page; a new shell when a failed case left the window elsewhere."""
        try:
            self.page.run("return null;", timeout=3)
        except harness.HarnessError:
            self.world.stop_shell(self.shell)
            self.shell, self.page = self.launch()
        return self.page

    # The engine's navigation action names no frame, so the window could judge a
    # navigation only at its response, after the request had gone out; the web
    # process now asks before it sends the request.
    def test_cancelled_navigations_never_leave_the_shell(self):
        """A cancelled navigation is decided before its request is sent."""
        _, page = self.launch()
        targets = [OTHER_ORIGIN + "/never-fetched", "/admin/never-fetched"]
        for target in targets:
            before = len(self.world.opened_urls())
            page.navigate(target)
            self.world.wait_opened(before + 1)
        # Such a request carries the shell's cookies for that site and the referrer
        # (the app's origin, or for the admin area the whole page address).
        requested = [f"{r.port}:{r.path} (Referer: {r.headers.get('referer')})"
                     for r in self.world.fixture.requests_snapshot() if r.path.endswith("/never-fetched")]
        self.assertEqual(requested, [], "the engine requested a URL that the policy cancels")

    def _top_documents_since(self, count: int) -> list[str]:
        return [r.body["href"] for r in self.world.fixture.reports_since(count)
                if r.body.get("kind") == "hello" and r.body.get("top")]


class BlankWindowEscapeTest(harness.ShellTestCase):

    def test_a_start_page_that_sends_the_window_to_the_admin_area(self):
        """The admin area opens in the browser; the window, which has shown
        nothing yet, goes to the settings page instead of staying blank."""
        self.world.fixture.start_redirect = "/admin/home"
        self.world.start_shell()
        opened = self.world.wait_opened(1, timeout=30)
        self.assertEqual(opened, [APP_ORIGIN + "/admin/home"])
        page = self.world.wait_main_page(path="/settings")
        self.assertEqual(page.href, APP_ORIGIN + "/settings?client=desktop")

        # Once a page has loaded, the admin area only opens in the browser.
        count = self.world.fixture.report_count()
        page.navigate("/admin")
        self.assertEqual(self.world.wait_opened(2)[1:], [APP_ORIGIN + "/admin"])
        time.sleep(1.0)
        self.assertEqual(page.run("return location.href;"), page.href)
        self.assertEqual([r.body["href"] for r in self.world.fixture.reports_since(count)
                          if r.body.get("kind") == "hello" and r.body.get("top")], [])


class NewWindowTest(harness.ShellTestCase):

    def test_a_new_window_follows_the_navigation_policy_and_none_is_made(self):
        # The engine asks for new windows only on a real click (pop-ups are
        # blocked otherwise); each request is judged as a navigation would be.
        shell, page = self.launch()
        rows = [
            ("open", "/api/auth/cognito/login?next=%2Fhome", "sign-in"),
            ("blank", "/api/auth/cognito/login?next=%2Fhome", "sign-in"),
            ("open", "/admin/users", APP_ORIGIN + "/admin/users"),
            ("blank", f"{OTHER_ORIGIN}/elsewhere", f"{OTHER_ORIGIN}/elsewhere"),
            ("open", "/meetings", None),
        ]
        for how, target, outcome in rows:
            with self.subTest(how=how, target=target):
                before = len(self.world.opened_urls())
                count = self.world.fixture.report_count()
                page.run(f"return await T.cover({target!r}, {how!r});")
                harness.user_click(self.world)
                if outcome is None:
                    time.sleep(1.0)
                    self.assertEqual(self.world.opened_urls()[before:], [])
                else:
                    opened = self.world.wait_opened(before + 1)[before:]
                    self.assertEqual(len(opened), 1, opened)
                    if outcome == "sign-in":
                        login = urllib.parse.urlsplit(opened[0])
                        self.assertEqual(f"{login.scheme}://{login.netloc}{login.path}",
                                         APP_ORIGIN + "/api/auth/cognito/login")
                        pairs = urllib.parse.parse_qsl(login.query, keep_blank_values=True)
                        self.assertEqual([name for name, _ in pairs], ["next", "client", "app_challenge"])
                        self.assertRegex(pairs[2][1], BASE64URL_43)
                    else:
                        self.assertEqual(opened, [outcome])
                # The window stays on its page and no other document was made.
                self.assertEqual(page.run("return location.href;"), page.href)
                self.assertEqual([r.body["href"] for r in self.world.fixture.reports_since(count)
                                  if r.body.get("kind") == "hello"], [])
                page.run("document.getElementById('cover').remove(); return 1;")


class DesktopSignInTest(harness.ShellTestCase):

    def test_sign_in_round_trip_through_the_browser_and_a_second_copy(self):
        first, page = self.launch()

        # The app sends the window to its login endpoint; the shell opens it in
        # the browser instead, with the desktop marker and a PKCE challenge.
        count = self.world.fixture.report_count()
        page.navigate("/api/auth/cognito/login?next=%2Fmeetings")
        opened = self.world.wait_opened(1)
        self.assertEqual(len(opened), 1, opened)
        login = urllib.parse.urlsplit(opened[0])
        self.assertEqual(f"{login.scheme}://{login.netloc}{login.path}", APP_ORIGIN + "/api/auth/cognito/login")
        pairs = urllib.parse.parse_qsl(login.query, keep_blank_values=True)
        self.assertEqual([name for name, _ in pairs], ["next", "client", "app_challenge"])
        self.assertEqual(pairs[0], ("next", "/meetings"))
        self.assertEqual(pairs[1], ("client", "desktop"))
        challenge = pairs[2][1]
        self.assertRegex(challenge, BASE64URL_43)
        # ... and the window stays where it was.
        self.assertEqual(page.run("return location.href;"), page.href)
        self.assertEqual([r.body["href"] for r in self.world.fixture.reports_since(count)
                          if r.body.get("kind") == "hello" and r.body.get("top")], [])

        # The browser ends on the callback URL, which the system hands to a new
        # copy of the program: it passes the URL on to the running copy and ends.
        count = self.world.fixture.report_count()
        second = self.world.start_shell("talvoro://callback?code=XYZ")
        self.assertEqual(second.proc.wait(30), 0, self.world.describe())

        exchange = self.world.fixture.wait_request(lambda r: r.path == harness.EXCHANGE_PATH, 15,
                                                   "the exchange request")
        self.assertEqual([name for name, _ in exchange.query], ["code", "verifier"])
        code, verifier = exchange.query[0][1], exchange.query[1][1]
        self.assertEqual(code, "XYZ")
        self.assertRegex(verifier, BASE64URL_43)
        self.assertEqual(harness.pkce_challenge(verifier), challenge)
        # The exchange loads in the running copy's window (no desktop marker on it).
        signed_in = self.world.wait_main_page(after=count, path=harness.EXCHANGE_PATH)
        self.assertEqual(signed_in.href, f"{APP_ORIGIN}{harness.EXCHANGE_PATH}?code=XYZ&verifier={verifier}")
        self.assertIsNone(first.proc.poll(), "the first copy ended")

        # The verifier is spent: a replayed callback finds nothing pending.
        third = self.world.start_shell("talvoro://callback?code=REPLAYED")
        self.assertEqual(third.proc.wait(30), 0, self.world.describe())
        time.sleep(1.5)
        exchanges = [r.target for r in self.world.fixture.requests_snapshot() if r.path == harness.EXCHANGE_PATH]
        self.assertEqual(len(exchanges), 1, exchanges)

    # Judged at its response, a login endpoint that redirects would be judged by
    # its final URL, and the desktop sign-in would never start.
    def test_the_login_endpoint_is_not_fetched_by_the_window(self):
        """The service's login endpoint redirects to the hosted sign-in page; the
        window must never follow it (the desktop sign-in happens in the browser)."""
        self.world.fixture.login_redirects = True
        _, page = self.launch()
        page.navigate("/api/auth/cognito/login?next=%2F")
        self.world.wait_opened(1)
        time.sleep(1.0)
        fetched = [r.target for r in self.world.fixture.requests_snapshot()
                   if r.path in (harness.LOGIN_PATH, harness.HOSTED_SIGN_IN_STAND_IN)]
        self.assertEqual(fetched, [])


if __name__ == "__main__":
    harness.main()
