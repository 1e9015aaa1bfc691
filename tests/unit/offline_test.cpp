// The offline page: which failures show it, what it says (and that nothing it
// inserts can become markup), its icon's PNG, and the retry schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "crypto/crypto.hpp"
#include "src/clock/clock.hpp"
#include "src/lib/offline_page.hpp"
#include "src/lib/offline_retry.hpp"
#include "src/lib/png_data_url.hpp"
#include "src/lib/retry_timer.hpp"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using platform::LoadFailure;
using platform::LoadFailureKind;

url::Url base() {
  return *url::parse("https://app.talvoro.jp/");
}

TEST(OfflineReason, WhichFailuresOfWhichPagesShowTheOfflinePage) {
  struct Row {
    LoadFailure failure;
    std::optional<OfflineReason> reason;
  };
  const Row rows[] = {
      {{"https://app.talvoro.jp/?client=desktop", LoadFailureKind::Network, "x", 0},
       OfflineReason::Unreachable},
      {{"https://app.talvoro.jp:443/meetings/7", LoadFailureKind::Network, "x", 0},
       OfflineReason::Unreachable},
      {{"https://app.talvoro.jp/", LoadFailureKind::Tls, "x", 0}, OfflineReason::Unsafe},
      {{"https://app.talvoro.jp/meetings", LoadFailureKind::Tls, "x", 0}, OfflineReason::Unsafe},
      {{"https://app.talvoro.jp/?client=desktop", LoadFailureKind::HttpStatus, "HTTP 503", 503},
       OfflineReason::ServerError},
      {{"https://app.talvoro.jp/", LoadFailureKind::HttpStatus, "HTTP 500", 500},
       OfflineReason::ServerError},
      {{"https://app.talvoro.jp/", LoadFailureKind::HttpStatus, "HTTP 599", 599},
       OfflineReason::ServerError},
      // The web app's own pages of errors are its business.
      {{"https://app.talvoro.jp/meetings", LoadFailureKind::HttpStatus, "HTTP 503", 503},
       std::nullopt},
      {{"https://app.talvoro.jp/", LoadFailureKind::HttpStatus, "HTTP 404", 404}, std::nullopt},
      {{"https://app.talvoro.jp/", LoadFailureKind::HttpStatus, "HTTP 600", 600}, std::nullopt},
      // Not the web app: the engine's page stays.
      {{"https://auth.talvoro.jp/login", LoadFailureKind::Network, "x", 0}, std::nullopt},
      {{"http://app.talvoro.jp/", LoadFailureKind::Network, "x", 0}, std::nullopt},
      {{"https://app.talvoro.jp:8443/", LoadFailureKind::Tls, "x", 0}, std::nullopt},
      {{"https://app.talvoro.jp.evil.example/", LoadFailureKind::Network, "x", 0}, std::nullopt},
      {{"", LoadFailureKind::Network, "x", 0}, std::nullopt},
      {{"not a url", LoadFailureKind::Network, "x", 0}, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(offline_reason(row.failure, base()), row.reason)
        << row.failure.url << " " << row.failure.code;
  }
}

OfflinePage page_of(OfflineReason reason) {
  return {reason, "TALVORO", "data:image/png;base64,AAAA", "WebKitNetworkError 2",
          "https://app.talvoro.jp/?client=desktop"};
}

TEST(OfflinePageHtml, SaysWhatHappenedInJapaneseWithTheCodeAndOnlyARetryLink) {
  const std::string unreachable = offline_page_html(page_of(OfflineReason::Unreachable));
  EXPECT_NE(unreachable.find(std::string(UNREACHABLE_TEXT)), std::string::npos);
  EXPECT_NE(unreachable.find(std::string(AUTO_RETRY_TEXT)), std::string::npos);
  EXPECT_NE(unreachable.find("WebKitNetworkError 2"), std::string::npos);
  EXPECT_NE(unreachable.find("href=\"https://app.talvoro.jp/?client=desktop\">再試行</a>"),
            std::string::npos);
  EXPECT_NE(unreachable.find("<img alt=\"\" src=\"data:image/png;base64,AAAA\">"),
            std::string::npos);
  EXPECT_NE(unreachable.find("<span>TALVORO</span>"), std::string::npos);
  EXPECT_NE(unreachable.find("lang=\"ja\""), std::string::npos);

  const std::string server = offline_page_html(page_of(OfflineReason::ServerError));
  EXPECT_NE(server.find(std::string(SERVER_ERROR_TEXT)), std::string::npos);
  EXPECT_EQ(server.find(std::string(UNREACHABLE_TEXT)), std::string::npos);

  // Not safe: it says so, and offers only to try again (no automatic retry
  // text, nothing that would go on to the page).
  const std::string unsafe = offline_page_html(page_of(OfflineReason::Unsafe));
  EXPECT_NE(unsafe.find(std::string(UNSAFE_TEXT)), std::string::npos);
  EXPECT_EQ(unsafe.find(std::string(AUTO_RETRY_TEXT)), std::string::npos);
  EXPECT_EQ(unsafe.find(std::string(UNREACHABLE_TEXT)), std::string::npos);
  for (const auto& html : {unreachable, server, unsafe}) {
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<form"), std::string::npos);
    EXPECT_NE(html.find("default-src 'none'"), std::string::npos) << "it may fetch nothing";
    EXPECT_EQ(std::count(html.begin(), html.end(), '<') - std::count(html.begin(), html.end(), '>'),
              0);
  }
}

TEST(OfflinePageHtml, EverythingInsertedIsEscapedAndOnlyADataImageIsShown) {
  OfflinePage page = page_of(OfflineReason::Unreachable);
  page.product_name = "T<b>&\"'";
  page.code = "</div><script>alert('x')</script>";
  page.retry_url = "https://app.talvoro.jp/?q=\"><img src=x onerror=alert(1)>";
  page.icon_url = "data:image/png;base64,A\"onload=\"alert(1)";
  const std::string html = offline_page_html(page);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("\"onload"), std::string::npos);
  EXPECT_NE(html.find("&lt;/div&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"),
            std::string::npos);
  EXPECT_NE(html.find("href=\"https://app.talvoro.jp/?q=&quot;&gt;&lt;img src=x "
                      "onerror=alert(1)&gt;\""),
            std::string::npos);
  EXPECT_NE(html.find("<span>T&lt;b&gt;&amp;&quot;&#39;</span>"), std::string::npos);

  for (const char* icon : {"https://cdn.example/icon.png", "javascript:alert(1)", ""}) {
    page.icon_url = icon;
    EXPECT_EQ(offline_page_html(page).find("<img"), std::string::npos) << icon;
  }
  EXPECT_EQ(html_escape("a&b<c>d\"e'f日本"), "a&amp;b&lt;c&gt;d&quot;e&#39;f日本");
}

TEST(Base64, MatchesTheStandardsVectors) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors)
    EXPECT_EQ(crypto::base64_encode(std::vector<uint8_t>(plain.begin(), plain.end())), encoded)
        << plain;
}

TEST(RetryDelay, FiveTenThirtyThenEverySixtySeconds) {
  const std::chrono::seconds expected[] = {5s, 10s, 30s, 60s, 60s, 60s};
  for (int attempt = 0; attempt < 6; ++attempt) EXPECT_EQ(retry_delay(attempt), expected[attempt]);
  EXPECT_EQ(retry_delay(1000), 60s);
  EXPECT_EQ(retry_delay(-1), 5s);
}

// Records what was armed; the test fires it. Posting runs the task at once,
// as the UI thread would run it later.
struct FakeTimer final : RetryTimer {
  struct Log {
    std::vector<std::chrono::nanoseconds> armed;
    int cancels = 0;
    std::function<void()> due;
  };
  explicit FakeTimer(std::shared_ptr<Log> shared) : log(std::move(shared)) {}
  void arm(std::chrono::nanoseconds delay, std::function<void()> due) override {
    log->armed.push_back(delay);
    log->due = std::move(due);
  }
  void cancel() override {
    ++log->cancels;
    log->due = nullptr;
  }
  std::shared_ptr<Log> log;
};

class Recovery : public ::testing::Test {
 protected:
  std::shared_ptr<FakeTimer::Log> timer = std::make_shared<FakeTimer::Log>();
  int retries = 0;
  std::shared_ptr<OfflineRecovery> recovery = OfflineRecovery::create(
      std::make_unique<FakeTimer>(timer), [this] { ++retries; },
      [](std::function<void()> task) { task(); });

  // The timer's thread fires what is armed.
  void fire() {
    ASSERT_TRUE(timer->due) << "nothing armed";
    auto due = std::exchange(timer->due, nullptr);
    due();
  }
};

TEST_F(Recovery, EachFailureInARowWaitsTheNextStepAndALoadedPageStartsOver) {
  const std::chrono::nanoseconds steps[] = {5s, 10s, 30s, 60s, 60s};
  for (int i = 0; i < 5; ++i) {
    recovery->shown();
    EXPECT_EQ(timer->armed.back(), steps[i]) << "failure " << i;
    fire();
    EXPECT_EQ(retries, i + 1);
  }
  EXPECT_TRUE(recovery->offline());
  recovery->page_loaded();
  EXPECT_FALSE(recovery->offline());
  EXPECT_FALSE(timer->due) << "nothing is left armed";
  recovery->shown();
  EXPECT_EQ(timer->armed.back(), 5s);
}

TEST_F(Recovery, AFiringOverTakenByALoadOrANewerFailureRetriesNothing) {
  recovery->shown();
  auto stale = timer->due;
  recovery->page_loaded();
  stale();  // handed to the UI thread before the load finished
  EXPECT_EQ(retries, 0);

  recovery->shown();
  auto older = timer->due;
  recovery->shown();  // the user's own retry failed meanwhile
  older();
  EXPECT_EQ(retries, 0);
  fire();
  EXPECT_EQ(retries, 1);
}

TEST_F(Recovery, TheNetworkComingBackRetriesAtOnceOnlyWhileThePageShows) {
  recovery->network_changed(true);  // the state at the start: nothing to do
  recovery->network_changed(false);
  recovery->network_changed(true);
  EXPECT_EQ(retries, 0) << "no offline page yet";

  recovery->shown();
  recovery->network_changed(true);
  EXPECT_EQ(retries, 0) << "no change: it did not come back";
  recovery->network_changed(false);
  EXPECT_EQ(retries, 0);
  auto backoff = timer->due;
  recovery->network_changed(true);
  EXPECT_EQ(retries, 1);
  backoff();
  EXPECT_EQ(retries, 1) << "the backoff's retry is not also made";
  EXPECT_EQ(timer->armed.back(), 10s) << "the next step stands, should this retry end unseen";

  // Unknown at first: a first "available" while the page shows is a return.
  auto fresh = OfflineRecovery::create(
      std::make_unique<FakeTimer>(timer), [this] { ++retries; },
      [](std::function<void()> task) { task(); });
  fresh->shown();
  fresh->network_changed(true);
  EXPECT_EQ(retries, 2);
}

// The engine may end a retry as neither a page nor a failure (a load it
// cancelled, the offline page left as it was): the retries go on.
TEST_F(Recovery, ARetryThatEndsAsNeitherAPageNorAFailureLeavesTheNextStepArmed) {
  recovery->shown();
  fire();  // nothing is heard of this retry
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(timer->armed.back(), 10s);
  fire();
  EXPECT_EQ(retries, 2);
  recovery->shown();  // this one failed
  EXPECT_EQ(timer->armed.back(), 10s) << "the failures in a row so far: one";
  recovery->page_loaded();
  EXPECT_FALSE(timer->due);
}

// The timer of the running shell, on a clock that moves only when told.
TEST(ClockRetryTimer, FiresOnceItsDelayHasPassedOnTheClockAndALaterArmReplacesAnEarlier) {
  auto clock = std::make_shared<JumpClock>(JumpClock::Mode::Frozen);
  auto timer = make_clock_retry_timer(clock);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> fired;
  auto record = [&](std::string what) {
    return [&, what] {
      std::lock_guard lock(mutex);
      fired.push_back(what);
      changed.notify_all();
    };
  };
  auto wait_for = [&](size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return fired.size() >= count; });
  };
  timer->arm(60s, record("replaced"));
  timer->arm(10s, record("ten"));
  clock->advance(10s);
  ASSERT_TRUE(wait_for(1));
  clock->advance(120s);
  timer->arm(0s, record("now"));
  ASSERT_TRUE(wait_for(2));
  timer->arm(5s, record("cancelled"));
  timer->cancel();
  clock->advance(10s);
  timer->arm(0s, record("last"));
  ASSERT_TRUE(wait_for(3));
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, (std::vector<std::string>{"ten", "now", "last"}));
}

TEST(ClockRetryTimer, MayBeLetGoOfFromItsOwnCallback) {
  auto clock = std::make_shared<JumpClock>(JumpClock::Mode::Frozen);
  auto holder = std::make_shared<std::unique_ptr<RetryTimer>>(make_clock_retry_timer(clock));
  std::promise<void> done;
  (*holder)->arm(0s, [holder, &done] {
    holder->reset();  // the timer goes while its thread runs this
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace talvoro
