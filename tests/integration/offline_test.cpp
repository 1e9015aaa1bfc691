// The offline page in a running shell: which failed loads show it, what its
// content may not do, and when the shell loads the web app again.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "src/lib/offline_page.hpp"
#include "tests/support/shell.hpp"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using platform::LoadFailure;
using platform::LoadFailureKind;
using testing::Shell;

constexpr const char* START = "https://app.talvoro.jp/?client=desktop";

class OfflinePage : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_process_flags();
    testing::ShellOptions options;
    options.clock = clock_;
    shell_ = Shell::start(std::make_shared<platform::headless::System>(), options);
    ASSERT_TRUE(shell_->running());
  }

  void fail(const std::string& url, LoadFailureKind kind = LoadFailureKind::Network,
            unsigned status = 0) {
    shell_->backend().load_failure(
        "main", {url, kind,
                 kind == LoadFailureKind::HttpStatus ? "HTTP " + std::to_string(status)
                                                     : "WebKitNetworkError 2",
                 status});
  }
  size_t shown() { return shell_->main_window().alternate_contents.size(); }
  size_t retries() {
    const auto navigations = shell_->main_window().navigations;
    return static_cast<size_t>(std::count(navigations.begin(), navigations.end(), START));
  }
  // The retry comes from the timer's thread through the UI queue.
  bool wait_retries(size_t count) {
    for (int i = 0; i < 1000 && retries() < count; ++i) std::this_thread::sleep_for(10ms);
    return retries() == count;
  }

  std::shared_ptr<JumpClock> clock_ = std::make_shared<JumpClock>(JumpClock::Mode::Frozen);
  std::unique_ptr<Shell> shell_;
};

TEST_F(OfflinePage, AFailedStartPageShowsItAndItsContentCallsNothingUntilTheNextLoad) {
  shell_->load_started(START);
  fail(START);
  const auto window = shell_->main_window();
  ASSERT_EQ(window.alternate_contents.size(), 1u);
  const auto& [url, html] = window.alternate_contents[0];
  EXPECT_EQ(url, START);
  EXPECT_NE(html.find(std::string(UNREACHABLE_TEXT)), std::string::npos);
  EXPECT_NE(html.find("WebKitNetworkError 2"), std::string::npos);
  EXPECT_NE(html.find("href=\"https://app.talvoro.jp/?client=desktop\""), std::string::npos);
  EXPECT_NE(html.find("data:image/png;base64,"), std::string::npos) << "the app icon";

  // Whatever address the engine gives the content, it holds no grant: both
  // ways a call reaches the core refuse it.
  EXPECT_EQ(testing::error_of(shell_->invoke("meeting_capture_supported", {}, START)),
            "the page shown in window `main` in place of a failed load may call nothing");
  platform::PageCallRequest request{"POST", "https://app.talvoro.jp", START,
                                    "/meeting_capture_supported", "{}"};
  auto answer = shell_->backend().page_call("main", request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403u);

  shell_->load_started(START);
  EXPECT_TRUE(testing::is_json(shell_->invoke("meeting_capture_supported", {}, START), true));
}

TEST_F(OfflinePage, OtherFailuresKeepTheEnginesPage) {
  fail("https://auth.talvoro.jp/login");
  fail("https://app.talvoro.jp/meetings", LoadFailureKind::HttpStatus, 503);
  fail(START, LoadFailureKind::HttpStatus, 404);
  EXPECT_EQ(shown(), 0u);
  fail(START, LoadFailureKind::HttpStatus, 503);
  fail("https://app.talvoro.jp/meetings", LoadFailureKind::Tls);
  ASSERT_EQ(shown(), 2u);
  const auto window = shell_->main_window();
  EXPECT_NE(window.alternate_contents[0].second.find(std::string(SERVER_ERROR_TEXT)),
            std::string::npos);
  EXPECT_NE(window.alternate_contents[1].second.find(std::string(UNSAFE_TEXT)), std::string::npos);
}

TEST_F(OfflinePage, RetriesAfterFiveTenAndThirtySecondsAndStartsOverOnceAPageLoaded) {
  fail(START);
  clock_->advance(4s);
  clock_->advance(999ms);
  shell_->backend().flush();
  EXPECT_EQ(retries(), 0u);
  clock_->advance(1ms);
  ASSERT_TRUE(wait_retries(1));
  fail(START);  // the retry failed too
  clock_->advance(10s);
  ASSERT_TRUE(wait_retries(2));
  fail(START);
  clock_->advance(30s);
  ASSERT_TRUE(wait_retries(3));
  shell_->load_started(START);
  shell_->load_finished(START);
  clock_->advance(120s);
  fail(START);  // later, the network goes again: 5 s once more
  clock_->advance(5s);
  ASSERT_TRUE(wait_retries(4));
}

TEST_F(OfflinePage, TheNetworkComingBackRetriesAtOnce) {
  ASSERT_TRUE(shell_->backend().network_changed(false));
  fail(START);
  ASSERT_TRUE(shell_->backend().network_changed(true));
  ASSERT_TRUE(wait_retries(1));
  // The backoff's first retry was dropped with it; a second failure in a row
  // waits the second step.
  clock_->advance(5s);
  fail(START);
  clock_->advance(9s);
  shell_->backend().flush();
  EXPECT_EQ(retries(), 1u);
  clock_->advance(1s);
  ASSERT_TRUE(wait_retries(2));
}

}  // namespace
}  // namespace talvoro
