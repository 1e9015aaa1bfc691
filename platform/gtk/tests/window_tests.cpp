// The native window and its engine hooks against the real engine.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/json.hpp"
#include "platform/gtk/pixbuf.hpp"
#include "platform/gtk/tests/fixture_pages.hpp"
#include "platform/gtk/tests/support/app_harness.hpp"
#include "platform/gtk/tests/support/child_process.hpp"
#include "platform/gtk/tests/support/desktop_session.hpp"

namespace gtk_test {
namespace {

using platform::Image;
using platform::Json;
using platform::PageLoadEvent;

Image square(uint32_t size, std::array<uint8_t, 4> color) {
  Image image{size, size, {}};
  for (uint32_t i = 0; i < size * size; ++i)
    image.rgba.insert(image.rgba.end(), color.begin(), color.end());
  return image;
}

std::array<uint8_t, 4> pixel(const Image& image, uint32_t x, uint32_t y) {
  const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

// Polls `condition` (a script returning true or false) until it holds.
bool wait_js(Driver& driver, const std::string& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto result = driver.js("return Boolean(" + condition + ");", 5s);
    if (result && *result == "true") return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.serve_html(
        "/index.html",
        reporting_page("index",
                       "<iframe src='/frame.html'></iframe>"
                       "<iframe src='" +
                           other_.url("/frame.html") +
                           "'></iframe>"
                           "<a id=blocked href='/blocked.html'>blocked</a>"
                           "<a id=next href='/second.html'>next</a>"
                           "<a id=blank target=_blank href='" +
                           other_.url("/blank") +
                           "'>new</a>"
                           "<script>setTimeout(() => { const w = window.open("
                           "'https://no-gesture.example.jp/'); fetch('/report?popup-tried=' + "
                           "(w === null)); }, 50);</script>"));
    app_.serve_html("/second.html", reporting_page("second"));
    app_.serve_html("/blocked.html", reporting_page("blocked"));
    app_.serve_html("/frame.html", "<!doctype html><a id=in href='/frame2.html'>in</a>");
    app_.serve_html("/frame2.html", "<!doctype html>second frame page");
    other_.serve_html("/frame.html", "<!doctype html>other frame");
    config_.start_url = app_.url("/index.html");
    config_.init_script = INIT_SCRIPT;
    config_.granted_origins = {app_.origin()};
    config_.allow_navigation = [](const std::string& url) {
      return url.find("/blocked") == std::string::npos && !url.starts_with("mailto:");
    };
    desktop().clear_opened();
  }

  FixtureServer app_;
  FixtureServer other_;
  AppConfig config_;
};

TEST_F(WindowTest, NavigationHookDecidesMainFrameNavigationsOnlyAndLoadsAreReported) {
  std::vector<LoadRecord> loads;
  std::vector<std::string> asked;
  auto ran = run_app(config_, [&](Driver& driver) {
    auto& seen = driver.recorder();
    ASSERT_TRUE(seen.wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    // A link the hook refuses: the window stays where it is.
    ASSERT_TRUE(driver.js("document.getElementById('blocked').click();"));
    EXPECT_TRUE(seen.wait_navigation(app_.url("/blocked.html"), 10s));
    // A URL the engine cannot load is put to the hook before anything happens.
    ASSERT_TRUE(driver.js("location.href = 'mailto:minutes@example.jp';"));
    EXPECT_TRUE(seen.wait_navigation("mailto:minutes@example.jp", 10s));
    // A navigation inside a frame is the frame's business.
    ASSERT_TRUE(driver.js(
        "document.querySelector('iframe').contentDocument.getElementById('in').click();"));
    EXPECT_TRUE(app_.wait_request("/frame2.html", 10s));
    auto still = driver.js("return location.href;");
    EXPECT_EQ(still.value_or(""), "\"" + app_.url("/index.html") + "\"");
    ASSERT_TRUE(driver.js("document.getElementById('next').click();"));
    EXPECT_TRUE(seen.wait_load({app_.url("/second.html"), PageLoadEvent::Finished}, 20s));
    // A navigation the program asks for goes the same way.
    auto window = driver.app().get_window("main");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->navigate(app_.url("/index.html?again")));
    EXPECT_TRUE(seen.wait_load({app_.url("/index.html?again"), PageLoadEvent::Finished}, 20s));
    EXPECT_TRUE(app_.wait_report("init=" + app_.url("/index.html?again"), 10s));
    loads = seen.loads();
    asked = seen.navigations();
  });
  ASSERT_TRUE(ran) << ran.error();
  const std::vector<LoadRecord> expected_loads = {
      {app_.url("/index.html"), PageLoadEvent::Started},
      {app_.url("/index.html"), PageLoadEvent::Finished},
      {app_.url("/second.html"), PageLoadEvent::Started},
      {app_.url("/second.html"), PageLoadEvent::Finished},
      {app_.url("/index.html?again"), PageLoadEvent::Started},
      {app_.url("/index.html?again"), PageLoadEvent::Finished},
  };
  EXPECT_EQ(loads, expected_loads);
  const std::vector<std::string> expected_asked = {
      app_.url("/index.html"),  app_.url("/blocked.html"),     "mailto:minutes@example.jp",
      app_.url("/second.html"), app_.url("/index.html?again"),
  };
  EXPECT_EQ(asked, expected_asked)
      << "frames (/frame.html, /frame2.html, the other origin) never asked";
}

// Refused navigations are decided before their requests go out: the blocked
// document and a redirect's blocked target are never fetched, and the page
// stays. Without the web-process module the hook still decides every hop, at
// the main frame's redirect or response: the refused document is never shown,
// though its request was sent.
// A loopback port nothing listens on: bound to let the system pick it, then let go.
std::string closed_port_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/gone.html";
}

TEST_F(WindowTest, ALoadThatFailsIsReportedAsFailedNeverAsFinished) {
  const std::string gone = closed_port_url();
  ASSERT_FALSE(gone.empty()) << "no free loopback port";
  auto ran = run_app(config_, [&](Driver& driver) {
    auto& seen = driver.recorder();
    ASSERT_TRUE(seen.wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    auto window = driver.app().get_window("main");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->navigate(gone));
    EXPECT_TRUE(seen.wait_load({gone, PageLoadEvent::Failed}, 20s))
        << "waited for the failed load of " << gone;
    // WebKit's error page then loads in place of the page (its document says
    // about:blank); it is not a Finished. A navigation begun before it shows
    // may be lost to it: that is WebKit's.
    const std::string before = "\"" + app_.url("/index.html") + "\"";
    bool error_page = false;
    for (int i = 0; i < 100 && !error_page; ++i) {
      auto href = driver.js("return location.href;");
      error_page = href && *href != before;
      if (!error_page) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(error_page) << "waited 10 s for the error page of " << gone;
    // A later load shows the reports have moved on.
    ASSERT_TRUE(window->navigate(app_.url("/second.html")));
    ASSERT_TRUE(seen.wait_load({app_.url("/second.html"), PageLoadEvent::Finished}, 20s))
        << testing::PrintToString(seen.loads());
    const auto loads = seen.loads();
    EXPECT_EQ(std::count(loads.begin(), loads.end(), LoadRecord{gone, PageLoadEvent::Finished}), 0);
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(WindowTest, ARefusedNavigationIsNeverRequestedAndRedirectsAreJudgedHopByHop) {
  app_.serve_redirect("/hop1", "/hop2");
  app_.serve_redirect("/hop2", "/blocked-by-redirect.html");
  app_.serve_redirect("/short", "/blocked-second-hop.html");
  TempDir empty("no-web-extensions");
  struct Case {
    const char* what;
    std::string extensions_dir;
    std::vector<std::string> asked;
    bool blocked_requested;
  };
  const Case cases[] = {
      {"with the guard module",
       "",
       {app_.url("/index.html"), app_.url("/blocked.html"), app_.url("/hop1"), app_.url("/hop2"),
        app_.url("/blocked-by-redirect.html"), app_.url("/short"),
        app_.url("/blocked-second-hop.html"), app_.url("/second.html")},
       false},
      {"without it: each hop at the main frame's redirect",
       empty.path(),
       {app_.url("/index.html"), app_.url("/blocked.html"), app_.url("/hop1"), app_.url("/hop2"),
        app_.url("/blocked-by-redirect.html"), app_.url("/short"),
        app_.url("/blocked-second-hop.html"), app_.url("/second.html")},
       true},
  };
  const std::vector<LoadRecord> expected_loads = {
      {app_.url("/index.html"), PageLoadEvent::Started},
      {app_.url("/index.html"), PageLoadEvent::Finished},
      {app_.url("/second.html"), PageLoadEvent::Started},
      {app_.url("/second.html"), PageLoadEvent::Finished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config_.options.web_extensions_dir = c.extensions_dir;
    const size_t requests_before = app_.requests().size();
    std::vector<std::string> asked;
    std::vector<LoadRecord> loads;
    auto ran = run_app(config_, [&](Driver& driver) {
      auto& seen = driver.recorder();
      ASSERT_TRUE(seen.wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
      ASSERT_TRUE(driver.js("document.getElementById('blocked').click();"));
      EXPECT_TRUE(seen.wait_navigation(app_.url("/blocked.html"), 10s));
      ASSERT_TRUE(driver.js("location.href = '/hop1';"));
      EXPECT_TRUE(seen.wait_navigation(app_.url("/blocked-by-redirect.html"), 10s));
      ASSERT_TRUE(driver.js("window.__stillHere = true; location.href = '/short';"));
      EXPECT_TRUE(seen.wait_navigation(app_.url("/blocked-second-hop.html"), 10s));
      auto same = driver.js("return [location.href, window.__stillHere === true];");
      EXPECT_EQ(same.value_or(""), "[\"" + app_.url("/index.html") + "\",true]")
          << "the refused hop never replaced the page";
      // The window is still usable, on the page it had.
      ASSERT_TRUE(driver.js("document.getElementById('next').click();"));
      EXPECT_TRUE(seen.wait_load({app_.url("/second.html"), PageLoadEvent::Finished}, 20s));
      asked = seen.navigations();
      loads = seen.loads();
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(asked, c.asked) << "each navigation once, none again at its response";
    EXPECT_EQ(loads, expected_loads) << "refused loads are never reported";
    const auto requests = app_.requests();
    const bool blocked_requested = std::any_of(
        requests.begin() + static_cast<std::ptrdiff_t>(requests_before), requests.end(),
        [](const std::string& target) { return target.find("/blocked") != std::string::npos; });
    EXPECT_EQ(blocked_requested, c.blocked_requested);
  }
}

// Navigations the engine carries out without a request of its own (no network,
// no response) are put to the hook like any other; a refused one leaves the page
// as it was and reports no load.
TEST_F(WindowTest, EngineInternalNavigationsGoToTheHookAndARefusalKeepsThePage) {
  struct Case {
    const char* what;
    std::string script;  // run in the page; navigates the main frame
    std::string asked;   // the URL the hook is asked about
  };
  const Case cases[] = {
      {"about:blank", "location.href = 'about:blank';", "about:blank"},
      {"about:blank with a fragment", "location.assign('about:blank#top');", "about:blank#top"},
      {"another about: URL", "location.href = 'about:nothing';", "about:nothing"},
      {"about:srcdoc", "location.replace('about:srcdoc');", "about:srcdoc"},
      {"a data: document", "location.href = 'data:text/html,<p>data</p>';",
       "data:text/html,<p>data</p>"},
      {"a link to about:blank",
       "document.body.insertAdjacentHTML('beforeend', \"<a id=ab "
       "href='about:blank'>x</a>\"); document.getElementById('ab').click();",
       "about:blank"},
  };
  config_.allow_navigation = [](const std::string& url) {
    return url.starts_with("http://") || url.starts_with("https://");
  };
  auto ran = run_app(config_, [&](Driver& driver) {
    auto& seen = driver.recorder();
    ASSERT_TRUE(seen.wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const size_t asked_before = seen.navigations().size();
      ASSERT_TRUE(driver.js("window.__stillHere = true; " + c.script));
      EXPECT_TRUE(seen.wait_navigation(c.asked, 10s));
      const auto asked = seen.navigations();
      EXPECT_EQ(std::count(asked.begin() + static_cast<std::ptrdiff_t>(asked_before), asked.end(),
                           c.asked),
                1);
      // The same document, not a new one at the same address.
      auto same = driver.js("return [location.href, window.__stillHere === true];");
      EXPECT_EQ(same.value_or(""), "[\"" + app_.url("/index.html") + "\",true]");
    }
    // WebKitGTK does not tell which frame a request-less navigation is for, so
    // a new frame's about:blank is put to the hook too. A refusal costs it
    // nothing: it keeps the empty about:blank document every frame starts with.
    ASSERT_TRUE(driver.js(
        "document.body.insertAdjacentHTML('beforeend', \"<iframe id=given src='about:blank'>"
        "</iframe><iframe id=implied></iframe>\");"));
    EXPECT_TRUE(wait_js(driver,
                        "['given', 'implied'].every((id) => { const w = "
                        "document.getElementById(id).contentWindow; return w.location.href === "
                        "'about:blank' && w.document.body !== null; })",
                        10s));
    EXPECT_EQ(seen.loads(), (std::vector<LoadRecord>{
                                {app_.url("/index.html"), PageLoadEvent::Started},
                                {app_.url("/index.html"), PageLoadEvent::Finished},
                            }))
        << "no refused navigation is reported as a load";
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(WindowTest, NewWindowRequestsGoToTheSystemBrowserAndNoWindowOpens) {
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(
        driver.recorder().wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    // Without a user gesture the engine blocks the pop-up before anyone hears of it.
    EXPECT_TRUE(app_.wait_report("popup-tried=true", 10s));
    ASSERT_TRUE(driver.js("document.getElementById('blank').click();"));
    EXPECT_TRUE(desktop().wait_opened(other_.url("/blank"), 10s));
    ASSERT_TRUE(driver.js("window.open('https://help.example.jp/page?a=1');"));
    EXPECT_TRUE(desktop().wait_opened("https://help.example.jp/page?a=1", 10s));
    ASSERT_TRUE(driver.js("window.open('mailto:team@example.jp');"));
    EXPECT_TRUE(desktop().wait_opened("mailto:team@example.jp", 10s));
    ASSERT_TRUE(
        driver.js("window.open('ftp://files.example.jp/');"));  // not for the system: dropped
    ASSERT_TRUE(driver.js("window.open('https://last.example.jp/');"));
    EXPECT_TRUE(desktop().wait_opened("https://last.example.jp/", 10s));
    size_t windows = 0;
    ASSERT_TRUE(driver.on_ui([&] { windows = web_windows().size(); }));
    EXPECT_EQ(windows, 1u);
    auto result = driver.js("return window.open('https://x.example.jp/') === null;");
    EXPECT_EQ(result.value_or(""), "true") << "the page gets no window object";
  });
  ASSERT_TRUE(ran) << ran.error();
  const std::vector<std::string> expected = {
      other_.url("/blank"), "https://help.example.jp/page?a=1", "mailto:team@example.jp",
      "https://last.example.jp/", "https://x.example.jp/"};
  EXPECT_TRUE(desktop().wait_opened("https://x.example.jp/", 10s));
  EXPECT_EQ(desktop().opened(), expected);
}

TEST_F(WindowTest, InnerSizeIsInLogicalPixelsAndTheMinimumHolds) {
  config_.min_size = platform::Size{800, 600};
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(
        driver.recorder().wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    EXPECT_TRUE(wait_js(driver, "innerWidth === 1280 && innerHeight === 860", 10s))
        << driver.js("return [innerWidth, innerHeight, devicePixelRatio];").value_or("?");
    ASSERT_TRUE(driver.on_ui([] { gtk_window_resize(web_windows().front(), 300, 200); }));
    EXPECT_TRUE(wait_js(driver, "innerWidth === 800 && innerHeight === 600", 10s))
        << driver.js("return [innerWidth, innerHeight];").value_or("?");
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(WindowTest, TitleAndOverlayBadgeOnTheWindowIcon) {
  config_.icon = square(32, {0, 0, 255, 255});
  auto ran = run_app(config_, [&](Driver& driver) {
    auto window = driver.app().get_window("main");
    ASSERT_TRUE(window);
    auto icon_and_title = [&] {
      Image icon;
      std::string title;
      driver.on_ui([&] {
        GtkWindow* native = web_windows().front();
        icon = platform::gtk::from_pixbuf(gtk_window_get_icon(native));
        title = gtk_window_get_title(native);
      });
      return std::pair(icon, title);
    };
    EXPECT_EQ(icon_and_title().first, config_.icon);
    ASSERT_TRUE(window->set_title("会議メモ — 録音中"));
    ASSERT_TRUE(
        window->set_overlay_icon(platform::OverlayIcon{square(16, {255, 0, 0, 255}), "on"}));
    ASSERT_TRUE(window->focus());
    ASSERT_TRUE(window->unminimize());
    auto [badged, title] = icon_and_title();
    EXPECT_EQ(title, "会議メモ — 録音中");
    ASSERT_EQ(badged.width, 32u);
    EXPECT_EQ(pixel(badged, 31, 31), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(badged, 16, 16), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(badged, 15, 31), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(badged, 0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    ASSERT_TRUE(window->set_overlay_icon(std::nullopt));
    EXPECT_EQ(icon_and_title().first, config_.icon);
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(WindowTest, OpenOutsideReachesTheSystemHandlerFromAnyThread) {
  auto ran = run_app(config_, [&](Driver& driver) {
    auto opened = driver.app().open_outside("https://docs.example.jp/guide?lang=ja#top");
    EXPECT_TRUE(opened) << opened.error();
    EXPECT_TRUE(desktop().wait_opened("https://docs.example.jp/guide?lang=ja#top", 10s));
    std::expected<void, std::string> from_ui;
    ASSERT_TRUE(
        driver.on_ui([&] { from_ui = driver.app().open_outside("mailto:support@example.jp"); }));
    EXPECT_TRUE(from_ui) << from_ui.error();
    EXPECT_TRUE(desktop().wait_opened("mailto:support@example.jp", 10s));
    auto no_handler = driver.app().open_outside("tel:+81312345678");
    ASSERT_FALSE(no_handler);
    EXPECT_FALSE(no_handler.error().empty());
    EXPECT_FALSE(driver.app().open_outside("no scheme here"));
  });
  ASSERT_TRUE(ran) << ran.error();
}

// The web process serving this test's window: a descendant of ours (bubblewrap
// may stand in between) with WebKit's web-process name.
std::optional<pid_t> web_process() {
  auto parent_of = [](pid_t pid) -> std::optional<std::pair<pid_t, std::string>> {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    auto open = line.find('(');
    auto close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    return std::pair(parent, line.substr(open + 1, close - open - 1));
  };
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    auto self = parent_of(pid);
    if (!self || self->second != "WebKitWebProces") continue;
    pid_t up = self->first;
    for (int depth = 0; depth < 4 && up > 1; ++depth) {
      if (up == ::getpid()) return pid;
      auto next = parent_of(up);
      if (!next) break;
      up = next->first;
    }
  }
  return std::nullopt;
}

TEST_F(WindowTest, AWebProcessThatDiesIsReplacedAndThePageReloaded) {
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(app_.wait_report("page=index", 20s));
    auto victim = web_process();
    ASSERT_TRUE(victim) << "no web process found";
    ASSERT_EQ(::kill(*victim, SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    size_t loads = 0;
    while (loads < 2 && std::chrono::steady_clock::now() < deadline) {
      auto reports = app_.reports();
      loads = std::count_if(reports.begin(), reports.end(),
                            [](const std::string& r) { return r.starts_with("page=index"); });
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(loads, 2u) << "the page was not loaded again";
    auto alive = driver.js("return await window.__APP_BRIDGE__.invoke('echo', {back: 1});");
    EXPECT_EQ(alive.value_or(""), "{\"back\":1}");
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(WindowTest, ClosingTheLastWindowEndsTheApplication) {
  bool ended = false;
  auto started = std::chrono::steady_clock::now();
  auto ran = run_app(config_, [&](Driver& driver) {
    ASSERT_TRUE(
        driver.recorder().wait_load({app_.url("/index.html"), PageLoadEvent::Finished}, 20s));
    ended = driver.close_window_and_wait_for_the_end();
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ended) << "the UI loop still ran after its only window closed";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace gtk_test
