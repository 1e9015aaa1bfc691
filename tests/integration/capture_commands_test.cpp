// The capture road as the page drives it: start, reads, stop, generations and
// the indicator, on a scripted audio device.
#include <bit>

#include "src/lib/capture_indicator.hpp"
#include "tests/support/capture_fixture.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;
using platform::Json;

using CaptureRoad = CaptureTest;

TEST_F(CaptureRoad, StartReadStopAsThePageSeesIt) {
  // Stereo frames whose means are known exactly, including negative zero.
  const std::vector<float> frames = {1.0f,  -0.5f, 1.5f, 1.5f, -0.0f,
                                     -0.0f, -0.0f, 0.0f, 0.3f, 0.1f};
  const std::vector<float> means = {0.25f, 1.5f, -0.0f, 0.0f, (0.3f + 0.1f) / 2.0f};
  fake_.set_format({.channels = 2, .rate = 44100});
  fake_.set_pattern(frames, 5 * 100);

  EXPECT_TRUE(is_json(shell_->invoke("meeting_capture_supported"), true));
  auto started = start();
  ASSERT_TRUE(json_of(started)) << describe(started);
  EXPECT_EQ(json_of(started)->dump(), R"({"kind":"pcm","device_name":"","generation":1})");
  EXPECT_EQ(title(), std::string(CAPTURE_TITLE_PREFIX) + "TAL:VORO");
  ASSERT_TRUE(shell_->main_window().overlay);
  EXPECT_EQ(*shell_->main_window().overlay, capture_overlay_image());

  size_t checked = 0;
  while (checked < 5000) {
    auto reply = read();
    auto bytes = bytes_of(reply);
    ASSERT_TRUE(bytes) << describe(reply);
    auto chunk = decode(*bytes);
    EXPECT_EQ(chunk.rate, 44100u);
    EXPECT_LE(bytes->size(), 4u + 8u * 44100u);
    for (float sample : chunk.samples) {
      ASSERT_EQ(std::bit_cast<uint32_t>(sample), std::bit_cast<uint32_t>(means[checked % 5]))
          << "sample " << checked;
      ++checked;
    }
  }

  EXPECT_TRUE(is_json(stop({{"expected", 1}}), nullptr));
  EXPECT_EQ(title(), "TAL:VORO");
  EXPECT_FALSE(shell_->main_window().overlay);
  EXPECT_EQ(error_of(read()), "会議の音声の録音は開始されていません。");
  EXPECT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.sessions_alive == 0; }));
}

TEST_F(CaptureRoad, GenerationsAndStaleStops) {
  fake_.set_pattern({0.5f, 0.5f}, 480);
  EXPECT_EQ(generation_of(start()), 1u);
  const auto requests = shell_->main_window().requests.size();
  EXPECT_EQ(generation_of(start()), 1u) << "a second start while running is harmless";
  EXPECT_EQ(shell_->main_window().requests.size(), requests) << "and does not touch the indicator";
  EXPECT_EQ(fake_.counts().sessions_opened, 1);

  EXPECT_TRUE(is_json(stop(), nullptr));
  EXPECT_EQ(generation_of(start()), 2u);

  // A stop for the first capture leaves the second running.
  EXPECT_TRUE(is_json(stop({{"expected", 1}}), nullptr));
  EXPECT_TRUE(indicator_on());
  EXPECT_TRUE(bytes_of(read()));

  // The platform's argument error, and nothing is stopped.
  auto refused = stop({{"expected", "2"}});
  ASSERT_TRUE(error_of(refused)) << describe(refused);
  EXPECT_NE(error_of(refused)->find("`expected`"), std::string::npos);
  EXPECT_TRUE(indicator_on());
  EXPECT_TRUE(bytes_of(read()));

  EXPECT_TRUE(is_json(stop({{"expected", 2}}), nullptr));
  EXPECT_FALSE(indicator_on());
  EXPECT_EQ(generation_of(start()), 3u);
}

TEST_F(CaptureRoad, StopWithNothingRunningStillResetsTheIndicator) {
  EXPECT_TRUE(is_json(stop(), nullptr));
  auto window = shell_->main_window();
  EXPECT_EQ(window.title, "TAL:VORO");
  ASSERT_FALSE(window.overlay_history.empty());
  EXPECT_FALSE(window.overlay_history.back());
  EXPECT_EQ(window.requests.back(), "overlay:remove");
  EXPECT_EQ(window.requests[window.requests.size() - 2], "title:TAL:VORO");
}

TEST_F(CaptureRoad, FailedFirstSessionFailsTheStartAtOnceAndNamesTheCause) {
  fake_.fail_open("既定の出力デバイスが無い: no endpoint", audio::FakeAudio::ALWAYS);
  ::testing::internal::CaptureStderr();
  auto reply = start();
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_of(reply), CAPTURE_ERROR_TEXT);
  EXPECT_NE(err.find("[talvoro] loopback: 既定の出力デバイスが無い: no endpoint\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(indicator_on());
  EXPECT_EQ(error_of(read()), "会議の音声の録音は開始されていません。");
  fake_.clear_open_failure();
  EXPECT_EQ(generation_of(start()), 1u) << "a failed start leaves the counter alone";
}

}  // namespace
}  // namespace talvoro::testing
