// The UI queue's end rule, the crash-reload rule, the URL check of navigate
// and the UI-thread checker, without a backend.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/app.hpp"
#include "platform/core/crash_recovery.hpp"
#include "platform/core/ui_queue.hpp"
#include "platform/core/ui_thread.hpp"

namespace platform {
namespace {

TEST(UiQueue, WakesOncePerBatchRunsInOrderAndRunsWhatWasAcceptedAtTheEnd) {
  UiQueue queue;
  int wakes = 0;
  std::vector<int> ran;
  ASSERT_TRUE(queue.post([&] { ran.push_back(0); })) << "before the loop: kept for it";
  queue.start([&] { return ++wakes, true; });
  EXPECT_EQ(wakes, 1) << "the start wakes for what was posted before";
  ASSERT_TRUE(queue.post([&] { ran.push_back(1); }));
  EXPECT_EQ(wakes, 1) << "one wake-up per batch";
  ASSERT_TRUE(queue.post([&] {
    ran.push_back(2);
    // Posted while a batch runs: the next batch, after a new wake-up.
    ASSERT_TRUE(queue.post([&] { ran.push_back(4); }));
  }));
  EXPECT_EQ(queue.run_pending(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(wakes, 2);
  ASSERT_TRUE(queue.post([&] {
    ran.push_back(5);
    auto late = queue.post([&] { ran.push_back(99); });
    ASSERT_FALSE(late) << "posted after the end";
    EXPECT_EQ(late.error(), "the UI loop has ended; the task was not queued");
  }));
  queue.close();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 4, 5})) << "every accepted task ran, in order";
  EXPECT_TRUE(queue.closed());
  EXPECT_FALSE(queue.post([] {}));
}

TEST(UiQueue, AWakeUpThatFailsRefusesThePost) {
  UiQueue queue;
  queue.start([] { return false; });
  auto posted = queue.post([] {});
  ASSERT_FALSE(posted);
  EXPECT_EQ(queue.run_pending(), 0u) << "a refused task is not kept";
}

TEST(UiQueue, ATaskThatThrowsDoesNotStopTheOthers) {
  UiQueue queue;
  queue.start([] { return true; });
  bool after = false;
  ASSERT_TRUE(queue.post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(queue.post([&] { after = true; }));
  queue.run_pending();
  EXPECT_TRUE(after);
  queue.close();
}

TEST(CrashRecovery, ReloadsAtMostThreeTimesInAnySixtySeconds) {
  auto now = std::chrono::steady_clock::time_point{};
  CrashRecovery rule([&] { return now; });
  using namespace std::chrono_literals;
  const std::pair<std::chrono::seconds, bool> crashes[] = {
      {0s, true},  {10s, true}, {20s, true},   // three in a row are brought back
      {30s, false},                            // a fourth within the minute is not
      {59s, false}, {60s, true},               // the first has aged out at 60 s
      {70s, true},  {71s, false},              // 20 s and 60 s and 70 s are in the last minute
      {200s, true},                            // long after, it starts again
  };
  for (const auto& [at, reload] : crashes) {
    now = std::chrono::steady_clock::time_point{} + at;
    EXPECT_EQ(rule.renderer_gone("main", "crashed"), reload) << "at " << at.count() << " s";
  }
}

TEST(Navigate, OnlyAbsoluteUrlsAreNavigable) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.example/x", true}, {"about:blank", true},   {"data:text/html,x", true},
      {"/relative/path", false},       {"", false},              {"https://exa mple/", false},
      {"http://[::1", false},          {"no scheme here", false}, {"mailto:a@b.example", true},
  };
  for (const auto& [url, ok] : cases) {
    auto checked = navigable(url);
    EXPECT_EQ(checked.has_value(), ok) << url;
    if (!checked) {
      EXPECT_EQ(checked.error().rfind("cannot navigate to \"" + std::string(url) + "\": ", 0), 0u)
          << checked.error();
    }
  }
}

#ifndef NDEBUG
void ui_only_entry(const UiThreadChecker& checker) {
  PLATFORM_ASSERT_UI_THREAD(checker);
}

TEST(UiThreadCheckerDeathTest, AbortsOffTheUiThreadNamingTheFunction) {
  UiThreadChecker checker;
  checker.record();
  ui_only_entry(checker);  // the UI thread itself passes
  EXPECT_DEATH(
      {
        std::thread other([&] { ui_only_entry(checker); });
        other.join();
      },
      "ui_only_entry was called off the UI thread");
}
#endif

}  // namespace
}  // namespace platform
