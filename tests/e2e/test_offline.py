"""The shell's own page when the web app cannot be reached, in the real engine:
read as the user meets it (the accessibility bus), its retry button clicked
with a real pointer click."""

from __future__ import annotations

import unittest

import harness
from harness import APP_ORIGIN
from shown_page import shown_pages, wait_shown_page

UNREACHABLE = "TALVORO に接続できません。インターネット接続を確認してください。"
SERVER_ERROR = "TALVORO に接続できません。サーバーが応答していません。しばらくしてから再試行してください。"
UNSAFE = ("この接続は安全ではありません。TALVORO のサーバーの証明書を確認できなかったため、"
          "接続を中止しました。")
RETRY = "再試行"
# The origin the TLS variant of the e2e shell is built for (TALVORO_E2E_TLS_APP_URL).
TLS_PORT = 47816


class OfflinePageTest(harness.ShellTestCase):
    app_server = False

    def test_a_web_app_that_refuses_connections_shows_the_page_and_the_retry_button_loads_it(self):
        shell = self.world.start_shell(full_malloc_stacks=True)
        page = wait_shown_page(self.world, shell.pid, UNREACHABLE)
        self.assertEqual(page.title, "TALVORO")
        self.assertTrue(page.says("エラーコード:"), page.texts)
        self.assertTrue(page.says("自動的に再試行します"), page.texts)
        retry = page.button(RETRY)
        # The failed load was no load that finished: a start page that sends the
        # user to the admin area still gets the one-time escape to the settings
        # page, which only a window that has never loaded a page takes.
        self.world.fixture.start_redirect = "/admin"
        self.world.start_app_server()
        count = self.world.fixture.report_count()
        harness.user_click(self.world, retry.x, retry.y)
        settings = self.world.wait_main_page(after=count, path="/settings", timeout=30)
        self.assertEqual(self.world.wait_opened(1), [APP_ORIGIN + "/admin"])
        # The web app's page has its bridge again.
        self.assertTrue(settings.invoke("meeting_capture_supported").ok)
        self.assertEqual(settings.run("return [window.__TALVORO_SHELL__, location.search];"),
                         ["desktop", "?client=desktop"])
        self.assertEqual([p for p in shown_pages(self.world, shell.pid) if p.says(UNREACHABLE)], [])


class ServerErrorTest(harness.ShellTestCase):

    def test_a_start_page_answered_with_503_shows_the_page_until_the_app_answers(self):
        self.world.fixture.start_status = 503
        shell = self.world.start_shell(full_malloc_stacks=True)
        page = wait_shown_page(self.world, shell.pid, SERVER_ERROR)
        self.assertTrue(page.says("HTTP 503"), page.texts)
        retry = page.button(RETRY)
        self.world.fixture.start_status = None
        # As after a refused connection, the error page was no page that
        # finished: the window still takes the one-time escape from the admin area.
        self.world.fixture.start_redirect = "/admin"
        count = self.world.fixture.report_count()
        harness.user_click(self.world, retry.x, retry.y)
        settings = self.world.wait_main_page(after=count, path="/settings", timeout=30)
        self.assertEqual(self.world.wait_opened(1), [APP_ORIGIN + "/admin"])
        self.assertTrue(settings.invoke("meeting_capture_supported").ok)


class UntrustedCertificateTest(harness.ShellTestCase):
    exe_variable = "TALVORO_E2E_TLS_EXE"

    def test_a_self_signed_certificate_is_never_accepted_and_only_a_retry_is_offered(self):
        self.world.start_tls_server(TLS_PORT)
        shell = self.world.start_shell(full_malloc_stacks=True)
        page = wait_shown_page(self.world, shell.pid, UNSAFE)
        self.assertTrue(page.says("UNKNOWN_CA"), page.texts)
        self.assertFalse(page.says("自動的に再試行します"), page.texts)
        self.assertEqual([b.label for b in page.buttons], [RETRY])
        retry = page.button(RETRY)
        harness.user_click(self.world, retry.x, retry.y)
        # Tried again, refused again: the page is still the shell's.
        wait_shown_page(self.world, shell.pid, UNSAFE)
        self.assertEqual([r for r in self.world.fixture.requests_snapshot() if r.port == TLS_PORT],
                         [], "no request ever went over the untrusted connection")


if __name__ == "__main__":
    harness.main()
