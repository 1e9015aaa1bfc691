// What becomes of a running capture when the UI loop ends, and of the shell's
// own threads when they cannot be created.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/core/thread.hpp"
#include "src/lib/capture_messages.hpp"
#include "tests/support/capture_fixture.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view WATCHDOG_THREAD = "talvoro-capture-guard";
constexpr std::string_view PAGE_LOAD_THREAD = "";
constexpr const char* NO_THREAD = "Resource temporarily unavailable";

// Real threads, except the one kind named in `refuse` while it is set.
struct RefusingSpawner {
  std::shared_ptr<std::atomic<bool>> refusing = std::make_shared<std::atomic<bool>>(true);
  audio::ThreadSpawner spawner(std::string_view refuse) const {
    return [refusing = refusing, refuse = std::string(refuse)](
               std::string name,
               std::function<void()> body) -> std::expected<platform::Thread, std::string> {
      if (refusing->load() && name == refuse) return std::unexpected(std::string(NO_THREAD));
      return platform::Thread::spawn(std::move(name), std::move(body));
    };
  }
};

class OrderlyEnd : public CaptureTest {
 protected:
  void SetUp() override {}  // each test starts the shell it needs
  void running_capture() {
    fake_.set_pattern({0.25f, 0.25f}, 480);
    ASSERT_EQ(generation_of(start()), 1u);
    ASSERT_TRUE(bytes_of(read()));
    ASSERT_EQ(threads_named("talvoro-loopbac"), 1);
    ASSERT_EQ(threads_named("talvoro-capture"), 1);
  }
};

TEST_F(OrderlyEnd, ClosingTheWindowDuringACaptureEndsTheRunWithNoThreadLeft) {
  start_shell();
  running_capture();
  const auto closed_at = std::chrono::steady_clock::now();
  shell_->backend().close_window("main");
  EXPECT_EQ(shell_->wait(), 0);
  // Under its one-second check period: the watchdog wakes at the stop itself.
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 900ms);
  // At once, not eventually: run_shell returned only after all of them.
  EXPECT_EQ(capture_watchdogs_running(), 0);
  EXPECT_EQ(threads_named("talvoro-loopbac"), 0) << "the capture thread was joined";
  EXPECT_EQ(threads_named("talvoro-capture"), 0);
  EXPECT_EQ(fake_.counts().sessions_alive, 0);
  shell_.reset();
}

TEST_F(OrderlyEnd, AnExitDuringACaptureEndsItTheSameWay) {
  start_shell();
  running_capture();
  EXPECT_EQ(shell_->quit(), 0);
  EXPECT_EQ(capture_watchdogs_running(), 0);
  EXPECT_EQ(threads_named("talvoro-loopbac"), 0);
  EXPECT_EQ(fake_.counts().sessions_alive, 0);
  shell_.reset();
}

TEST_F(OrderlyEnd, AWatchdogThatCannotStartUndoesTheStart) {
  RefusingSpawner refusing;
  start_shell(JumpClock::Mode::Running, refusing.spawner(WATCHDOG_THREAD));
  fake_.set_pattern({0.25f, 0.25f}, 480);
  EXPECT_EQ(error_of(start()), messages::CAPTURE_CANNOT_START);
  EXPECT_EQ(error_of(read()), messages::CAPTURE_NOT_STARTED) << "back in Idle";
  EXPECT_FALSE(indicator_on());
  EXPECT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.sessions_alive == 0; }))
      << "the capture that was installed is stopped and released";
  EXPECT_EQ(capture_watchdogs_running(), 0);
  refusing.refusing->store(false);
  EXPECT_EQ(generation_of(start()), 2u) << "the failed start counted a generation";
}

TEST_F(OrderlyEnd, APageLoadStopThatCannotStartStopsNothingAndSaysSo) {
  RefusingSpawner refusing;
  start_shell(JumpClock::Mode::Running, refusing.spawner(PAGE_LOAD_THREAD));
  running_capture();
  ::testing::internal::CaptureStderr();
  shell_->load_started();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            std::string("[talvoro] page load: the capture was not stopped: ") + NO_THREAD + "\n");
  EXPECT_TRUE(bytes_of(read())) << "the capture runs on";
  EXPECT_TRUE(indicator_on());
  refusing.refusing->store(false);
  shell_->load_started();
  EXPECT_TRUE(eventually([&] { return !indicator_on(); }));
  EXPECT_EQ(error_of(read()), messages::CAPTURE_NOT_STARTED);
}

}  // namespace
}  // namespace talvoro::testing
