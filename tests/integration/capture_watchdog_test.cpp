// Captures nobody drives: the 30-second idle limit, the 8-hour limit, page loads.
#include "src/lib/flags.hpp"
#include "tests/support/capture_fixture.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* TOO_LONG =
    "録音が長すぎるため、会議の音声の取り込みを停止しました (最大 8 時間)。";
constexpr const char* NOT_STARTED = "会議の音声の録音は開始されていません。";

class Watchdog : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    fake_.set_pattern({0.25f, 0.25f}, 1920);  // every poll has a chunk ready
  }
  bool capture_ends() {
    return eventually([&] { return !indicator_on(); }, 5s);
  }
};

TEST_F(Watchdog, IdleLimitStopsThirtySecondsAfterTheLastRead) {
  ASSERT_EQ(generation_of(start()), 1u);
  ASSERT_TRUE(bytes_of(read()));
  clock_->advance(29s);
  std::this_thread::sleep_for(50ms);  // the watchdog has looked at least once
  EXPECT_TRUE(indicator_on());
  clock_->advance(1500ms);
  ASSERT_TRUE(capture_ends());
  EXPECT_EQ(error_of(read()), NOT_STARTED) << "the slot is empty once the watchdog stopped it";
  EXPECT_EQ(generation_of(start()), 2u) << "the idle limit does not block new starts";
}

TEST_F(Watchdog, ACaptureNeverReadStopsThirtySecondsAfterItsStart) {
  ASSERT_EQ(generation_of(start()), 1u);
  clock_->advance(30500ms);
  ASSERT_TRUE(capture_ends());
  EXPECT_EQ(generation_of(start()), 2u);
}

TEST_F(Watchdog, AgeLimitEndsACaptureThatIsReadAndBlocksStartsUntilAcknowledged) {
  ASSERT_EQ(generation_of(start()), 1u);
  // Reads every 29 seconds keep the idle limit away for 8 hours (the clock also
  // runs with real time, hence the margin).
  for (int elapsed = 0; elapsed + 29 < 28'800 - 120; elapsed += 29) {
    clock_->advance(29s);
    auto reply = read();
    ASSERT_TRUE(bytes_of(reply)) << "at " << elapsed << " s: " << describe(reply);
  }
  EXPECT_TRUE(indicator_on());
  for (int i = 0; i < 20 && indicator_on(); ++i) {
    clock_->advance(29s);
    (void)read();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(capture_ends());
  EXPECT_EQ(error_of(read()), NOT_STARTED);
  EXPECT_EQ(error_of(start()), TOO_LONG);
  EXPECT_EQ(error_of(start()), TOO_LONG);
  // A stop for an older capture does not acknowledge; one for the last does.
  EXPECT_TRUE(is_json(stop({{"expected", 0}}), nullptr));
  EXPECT_EQ(error_of(start()), TOO_LONG);
  EXPECT_TRUE(is_json(stop({{"expected", 1}}), nullptr));
  EXPECT_EQ(generation_of(start()), 2u);
}

TEST_F(Watchdog, BothLimitsInOneCheckGiveTheAgeText) {
  ASSERT_EQ(generation_of(start()), 1u);
  clock_->advance(8h);
  ASSERT_TRUE(capture_ends());
  EXPECT_EQ(error_of(start()), TOO_LONG) << "the age limit won";
  shell_->load_started();  // a page load acknowledges as well
  EXPECT_TRUE(eventually([&] { return json_of(start()).has_value(); }));
}

TEST_F(Watchdog, AStopAndANewStartLeaveTheNewCaptureToItself) {
  ASSERT_EQ(generation_of(start()), 1u);
  EXPECT_TRUE(is_json(stop(), nullptr));
  ASSERT_EQ(generation_of(start()), 2u);
  // The first watchdog woke at its capture's stop, saw it stopped and cleaned up.
  ASSERT_TRUE(eventually([] { return capture_watchdogs_running() == 1; }));
  EXPECT_TRUE(indicator_on());
  EXPECT_TRUE(bytes_of(read()));
  EXPECT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.sessions_alive == 1; }));
}

TEST_F(Watchdog, PageLoadStartedStopsTheCaptureAndLoadFinishedOnlyMarks) {
  ASSERT_EQ(generation_of(start()), 1u);
  fake_.set_pattern({}, 0);
  const int drains = fake_.counts().drains;
  ASSERT_TRUE(fake_.wait_for([&](const audio::FakeCounts& c) { return c.drains >= drains + 2; }));
  ASSERT_TRUE(bytes_of(read()));  // empties the queue; nothing more arrives
  shell_->load_finished();
  EXPECT_TRUE(PAGE_EVER_LOADED.load());
  EXPECT_TRUE(indicator_on()) << "load finished stops nothing";

  auto pending = read_async();
  std::this_thread::sleep_for(20ms);
  shell_->load_started("https://app.talvoro.jp/meetings");
  auto failed = pending.get();
  // The read either was waiting (stopped text) or began after the slot emptied.
  EXPECT_TRUE(error_of(failed) == std::string("会議の音声の録音は停止しています。") ||
              error_of(failed) == std::string(NOT_STARTED))
      << describe(failed);
  ASSERT_TRUE(capture_ends());
  EXPECT_EQ(error_of(read()), NOT_STARTED);
  EXPECT_EQ(generation_of(start()), 2u);
}

TEST_F(Watchdog, PageLoadWithNothingRunningResetsTheIndicatorAndTheExpiry) {
  ASSERT_EQ(generation_of(start()), 1u);
  clock_->advance(8h);
  ASSERT_TRUE(capture_ends());
  ASSERT_EQ(error_of(start()), TOO_LONG);
  const auto before = shell_->main_window().requests.size();
  shell_->load_started();
  EXPECT_TRUE(eventually([&] { return shell_->main_window().requests.size() >= before + 2; }));
  auto window = shell_->main_window();
  EXPECT_EQ(window.title, "TAL:VORO");
  EXPECT_FALSE(window.overlay);
  EXPECT_FALSE(PAGE_EVER_LOADED.load()) << "only a finished load marks the flag";
  EXPECT_EQ(generation_of(start()), 2u);
}

}  // namespace
}  // namespace talvoro::testing
