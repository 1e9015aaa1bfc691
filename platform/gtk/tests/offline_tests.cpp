// A failed main-frame load in the real engine: what the core is told, and the
// core's own content in its place (no bridge, no initialization script, no
// page call served, no Finished), replaced by the next ordinary load.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/core/bridge_protocol.hpp"
#include "platform/core/json.hpp"
#include "platform/gtk/tests/fixture_pages.hpp"
#include "platform/gtk/tests/support/app_harness.hpp"
#include "platform/gtk/tests/support/fixture_server.hpp"
#include "platform/gtk/tests/support/https_fixture.hpp"

namespace gtk_test {
namespace {

using platform::Json;
using platform::LoadFailure;
using platform::LoadFailureKind;
using platform::PageLoadEvent;

// A loopback URL nothing listens on: bound to let the system pick a port, then let go.
std::string refused_url(const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (fd >= 0) ::close(fd);
  return bound ? "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path : "";
}

// The content the hook puts in place: says which failure it stands for.
constexpr const char* STAND_IN =
    "<!doctype html><meta charset=utf-8><p id=what>接続できません</p><p id=n>COUNT</p>"
    "<a id=retry role=button href='RETRY'>再試行</a>";

class OfflineContent : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.serve_html("/index.html", reporting_page("index"));
    config_.init_script = INIT_SCRIPT;
    config_.granted_origins = {app_.origin()};
    config_.load_failure = [this](const LoadFailure& failure) -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      failures_.push_back(failure);
      if (!replace_) return std::nullopt;
      std::string html = STAND_IN;
      html.replace(html.find("RETRY"), 5,
                   retry_url_.empty() ? app_.url("/index.html") : retry_url_);
      html.replace(html.find("COUNT"), 5, std::to_string(failures_.size()));
      return html;
    };
  }

  std::vector<LoadFailure> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

  // What the document shown says about itself, and what a call of the bridge
  // scheme from it gets (the bridge's own endpoint, fetched by hand).
  Json look(Driver& driver) {
    auto out = driver.js(
        "const what = document.getElementById('what');"
        "let call = 'none';"
        "try { const r = await fetch('" +
            platform::bridge_endpoint() +
            "whoami', {method: 'POST', body: '{}'}); call = r.status; }"
            "catch (e) { call = 'refused'; }"
            "return {text: what ? what.textContent : null, "
            "bridge: typeof window." +
            std::string(BRIDGE_NAME) + ", init: window.__initOrder ? 'ran' : 'none', call};",
        20s);
    if (!out) {
      ADD_FAILURE() << out.error();
      return Json();
    }
    return Json::parse(*out);
  }

  // Waits until the document shown is the stand-in, then looks at it.
  Json wait_stand_in(Driver& driver) {
    std::string seen;
    for (int i = 0; i < 200; ++i) {
      auto text = driver.js(
          "const what = document.getElementById('what');"
          "return what ? what.textContent : null;");
      if (text && *text == "\"接続できません\"") return look(driver);
      seen = text ? *text : text.error();
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the stand-in never showed: " << seen;
    return Json();
  }

  // Waits until the stand-in shown is the one for failure number `count`.
  bool wait_stand_in_number(Driver& driver, size_t count) {
    const std::string expected = "\"" + std::to_string(count) + "\"";
    for (int i = 0; i < 200; ++i) {
      auto text =
          driver.js("const n = document.getElementById('n'); return n ? n.textContent : null;");
      if (text && *text == expected) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The address the web view shows (its document is the engine's own, about:blank).
  std::string address(Driver& driver) {
    std::string uri;
    driver.on_ui([&] {
      WebKitWebView* view = first_web_view();
      if (!view) return;
      const char* now = webkit_web_view_get_uri(view);
      uri = now ? now : "";
    });
    return uri;
  }

  // Whether the web view is still busy with a load (the stand-in's own included).
  bool loading(Driver& driver) {
    bool busy = true;
    driver.on_ui([&] {
      WebKitWebView* view = first_web_view();
      if (!view) return;
      busy = webkit_web_view_is_loading(view) != FALSE;
    });
    return busy;
  }

  FixtureServer app_;
  AppConfig config_;
  std::mutex mutex_;
  std::vector<LoadFailure> failures_;
  bool replace_ = true;
  std::string retry_url_;  // where the stand-in's link goes (default: /index.html)
};

TEST_F(OfflineContent, ARefusedConnectionShowsTheStandInUnderItsAddressAndTheNextLoadReplacesIt) {
  const std::string gone = refused_url("/?client=desktop");
  ASSERT_FALSE(gone.empty());
  config_.start_url = gone;
  auto ran = run_app(config_, [&](Driver& driver) {
    auto& seen = driver.recorder();
    ASSERT_TRUE(seen.wait_load({gone, PageLoadEvent::Failed}, 20s))
        << testing::PrintToString(seen.loads());
    Json shown = wait_stand_in(driver);
    EXPECT_EQ(address(driver), gone) << "the address stays the failed one";
    EXPECT_EQ(shown["bridge"], "undefined");
    EXPECT_EQ(shown["init"], "none") << "no initialization script runs in it";
    EXPECT_NE(shown["call"], 200) << "the bridge serves nothing to it: " << shown.dump();
    // The retry: an ordinary load, asked of the navigation hook, scripts back.
    auto window = driver.app().get_window("main");
    ASSERT_TRUE(window && window->navigate(app_.url("/index.html")));
    ASSERT_TRUE(seen.wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    EXPECT_TRUE(app_.wait_report("page=index&order=init,page&bridge=object", 20s));
    Json after = look(driver);
    EXPECT_EQ(after["call"], 200) << after.dump();
    const std::vector<LoadRecord> expected = {{gone, PageLoadEvent::Started},
                                              {gone, PageLoadEvent::Failed},
                                              {app_.url("/index.html"), PageLoadEvent::Started},
                                              {app_.url("/index.html"), PageLoadEvent::Finished}};
    EXPECT_EQ(seen.loads(), expected) << "the stand-in's own load is never reported";
  });
  ASSERT_TRUE(ran) << ran.error();
  const auto told = failures();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].url, gone);
  EXPECT_EQ(told[0].kind, LoadFailureKind::Network);
  EXPECT_FALSE(told[0].code.empty());
}

// A retry made from the stand-in that fails again (the shell's timer, with the
// web app still down) is a failure like the first: the new stand-in's own load
// is never a Finished page. Whatever the view's address when the failure ends.
TEST_F(OfflineContent, ARetryThatFailsAgainIsASecondFailureAndNeverAFinishedLoad) {
  app_.serve("/down", {"text/html; charset=utf-8", "down", "", 503});
  const std::string refused = refused_url("/?client=desktop");
  ASSERT_FALSE(refused.empty());
  for (const std::string& gone : {refused, app_.url("/down")}) {
    SCOPED_TRACE(gone);
    failures_.clear();
    config_.start_url = gone;
    auto ran = run_app(config_, [&](Driver& driver) {
      auto& seen = driver.recorder();
      ASSERT_TRUE(seen.wait_load({gone, PageLoadEvent::Failed}, 20s));
      ASSERT_TRUE(wait_stand_in_number(driver, 1));
      for (size_t retry = 2; retry <= 3; ++retry) {
        auto window = driver.app().get_window("main");
        ASSERT_TRUE(window && window->navigate(gone));
        ASSERT_TRUE(wait_stand_in_number(driver, retry)) << "retry " << retry;
      }
      // Whatever the engine still had to say about the last stand-in is said by now.
      ASSERT_TRUE(driver.js("return null;"));
      std::vector<LoadRecord> expected;
      for (int load = 0; load < 3; ++load) {
        expected.push_back({gone, PageLoadEvent::Started});
        expected.push_back({gone, PageLoadEvent::Failed});
      }
      EXPECT_EQ(seen.loads(), expected);
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(failures().size(), 3u);
  }
}

// The retry link goes to the very address that failed: an ordinary load,
// asked of the hook, whose page gets its scripts again.
TEST_F(OfflineContent, TheStandInsRetryLinkToTheFailedAddressLoadsItAsAnyPage) {
  app_.serve("/start", {"text/html; charset=utf-8", "down", "", 503});
  config_.start_url = app_.url("/start");
  retry_url_ = config_.start_url;
  auto ran = run_app(config_, [&](Driver& driver) {
    wait_stand_in(driver);
    app_.serve_html("/start", reporting_page("start"));
    ASSERT_TRUE(driver.js("document.getElementById('retry').click(); return null;"));
    ASSERT_TRUE(driver.recorder().wait_load({config_.start_url, PageLoadEvent::Finished}, 20s))
        << testing::PrintToString(driver.recorder().loads());
    EXPECT_TRUE(app_.wait_report("page=start&order=init,page&bridge=object", 20s));
    const auto asked = driver.recorder().navigations();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), config_.start_url), 2)
        << "the first load and the retry, never the stand-in: " << testing::PrintToString(asked);
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(OfflineContent, AFailedLoadIsPutToTheHookOnceEvenWhenTheGuardAskedBeforeItsRequest) {
  const std::string gone = refused_url("/");
  ASSERT_FALSE(gone.empty());
  config_.start_url = gone;
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(driver.recorder().wait_load({gone, PageLoadEvent::Failed}, 20s));
    wait_stand_in(driver);
    const auto asked = driver.recorder().navigations();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), gone), 1) << testing::PrintToString(asked);
  });
  ASSERT_TRUE(ran) << ran.error();
}

// A load that a newer one replaces before its server answers is cancelled,
// not failed: nothing may take the newer load's place.
TEST_F(OfflineContent, ALoadReplacedBeforeItsAnswerIsNoFailure) {
  // Connections are taken by the kernel and never answered.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string hanging = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  config_.start_url = app_.url("/index.html");
  auto ran = run_app(config_, [&](Driver& driver) {
    auto& seen = driver.recorder();
    ASSERT_TRUE(seen.wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    auto window = driver.app().get_window("main");
    ASSERT_TRUE(window && window->navigate(hanging));
    ASSERT_TRUE(seen.wait_navigation(hanging, 20s));
    app_.serve_html("/second.html", reporting_page("second"));
    ASSERT_TRUE(window->navigate(app_.url("/second.html")));
    ASSERT_TRUE(seen.wait_load({app_.url("/second.html"), PageLoadEvent::Finished}, 20s))
        << testing::PrintToString(seen.loads());
    EXPECT_TRUE(app_.wait_report("page=second&order=init,page&bridge=object", 20s));
  });
  ::close(silent);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(failures().empty()) << failures().front().code;
}

TEST_F(OfflineContent, AnUntrustedCertificateIsNeverAcceptedAndIsToldAsTls) {
  HttpsFixture https;
  ASSERT_TRUE(https.ready()) << "no HTTPS fixture (openssl, python3)";
  config_.start_url = https.origin() + "/index.html";
  retry_url_ = config_.start_url;
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(driver.recorder().wait_load({config_.start_url, PageLoadEvent::Failed}, 20s))
        << testing::PrintToString(driver.recorder().loads());
    Json shown = wait_stand_in(driver);
    EXPECT_EQ(address(driver), config_.start_url);
    EXPECT_EQ(shown["bridge"], "undefined");
    // Tried again from the stand-in: refused again. WebKit tells that retry's
    // end in one of two ways: as the certificate's failure (the new stand-in
    // shows), or, on a loaded machine, as GIO's cancellation (the first one
    // stays). Never WebKit's page for either, never a page that Finished.
    ASSERT_TRUE(driver.js("document.getElementById('retry').click(); return null;"));
    auto& seen = driver.recorder();
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
      ended = seen.navigations().size() >= 2 && !loading(driver);
      if (!ended) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(ended) << "the retry was never asked of the hook, or never ended";
    EXPECT_EQ(driver
                  .js("const what = document.getElementById('what');"
                      "return what ? what.textContent : null;")
                  .value_or(""),
              "\"接続できません\"")
        << "a stand-in is what shows";
    for (const auto& load : seen.loads())
      EXPECT_NE(load.kind, PageLoadEvent::Finished) << testing::PrintToString(seen.loads());
  });
  ASSERT_TRUE(ran) << ran.error();
  const auto told = failures();
  ASSERT_GE(told.size(), 1u);
  ASSERT_LE(told.size(), 2u) << "once per load, not again by the load-failed that follows";
  for (const auto& failure : told) EXPECT_EQ(failure.kind, LoadFailureKind::Tls);
  EXPECT_NE(told[0].code.find("UNKNOWN_CA"), std::string::npos) << told[0].code;
}

TEST_F(OfflineContent, AnHttpErrorIsReplacedWhenTheHookSaysSoAndShownWhenItDoesNot) {
  app_.serve("/down", {"text/html; charset=utf-8", reporting_page("down"), "", 503});
  config_.start_url = app_.url("/down");
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(driver.recorder().wait_load({config_.start_url, PageLoadEvent::Failed}, 20s))
        << testing::PrintToString(driver.recorder().loads());
    wait_stand_in(driver);
    // Not replaced: the server's document of the error is the page.
    {
      std::lock_guard lock(mutex_);
      replace_ = false;
    }
    auto window = driver.app().get_window("main");
    ASSERT_TRUE(window && window->navigate(app_.url("/down?again")));
    EXPECT_TRUE(app_.wait_report("page=down&order=init,page&bridge=object", 20s));
  });
  ASSERT_TRUE(ran) << ran.error();
  const auto told = failures();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].kind, LoadFailureKind::HttpStatus);
  EXPECT_EQ(told[0].http_status, 503u);
  EXPECT_EQ(told[0].code, "HTTP 503");
  EXPECT_EQ(told[1].url, app_.url("/down?again"));
}

}  // namespace
}  // namespace gtk_test
