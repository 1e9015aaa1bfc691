// LoopbackCapture driving the PulseAudio backend against a private daemon: what the
// page would read from the capture's queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/system_audio/capture_messages.hpp"
#include "src/system_audio/loopback_capture.hpp"
#include "src/system_audio_linux/pulse_backend.hpp"
#include "src/system_audio_linux/tests/pulse_daemon.hpp"
#include "src/system_audio_linux/tests/signal_analysis.hpp"

namespace talvoro::audio {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// A new session's first audio can take this long on a null sink (it renders idle
// time in 2-second blocks).
constexpr auto IDLE_NULL_SINK_DELAY = 2s;

// One poll of the queue, as the page's read takes it.
struct Taken {
  uint32_t rate = 0;
  std::vector<float> samples;
  std::optional<std::string> error;
};

Taken take(LoopbackCapture& capture) {
  std::vector<uint8_t> chunk;
  Taken taken;
  {
    std::lock_guard lock(capture.shared().mutex);
    State& state = capture.shared().state;
    state.last_read = capture.clock().now();
    taken.error = state.error;
    chunk = state.queue.take_encoded();
  }
  if (chunk.size() <= 4) return taken;        // nothing queued (or not even a rate)
  std::memcpy(&taken.rate, chunk.data(), 4);  // u32 LE on a little-endian host
  taken.samples.resize((chunk.size() - 4) / sizeof(float));
  std::memcpy(taken.samples.data(), chunk.data() + 4, taken.samples.size() * sizeof(float));
  return taken;
}

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto installed = testing::require_programs({"pulseaudio", "pactl", "pacat"});
    ASSERT_TRUE(installed) << installed.error();
    auto started = testing::PulseDaemon::start();
    ASSERT_TRUE(started) << started.error();
    daemon_ = *std::move(started);
  }

  void TearDown() override {
    capture_.reset();  // joins the capture thread before the daemon goes
    if (HasFailure() && daemon_) std::cerr << "daemon log:\n" << daemon_->log();
    daemon_.reset();
  }

  void start_capture() {
    CaptureDeps deps;
    deps.make_backend = make_pulse_backend;
    auto started = LoopbackCapture::start(deps);
    ASSERT_TRUE(started) << started.error();
    capture_ = *std::move(started);
  }

  // Takes from the queue every 100 ms until `done(take)`; false on time-out.
  template <class Done>
  bool poll_until(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
      if (done(take(*capture_))) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  void pactl(const std::vector<std::string>& args) {
    const auto run = daemon_->pactl(args);
    ASSERT_TRUE(run) << run.error();
  }

  std::unique_ptr<testing::PulseDaemon> daemon_;
  std::unique_ptr<LoopbackCapture> capture_;
};

TEST_F(PulseCaptureTest, TheQueueFillsAtTheSinkRateWithWhatPlays) {
  ASSERT_NO_FATAL_FAILURE(start_capture());
  // The same tone on both channels, so the mono mix is that tone at full level.
  const auto player = daemon_->play_sines({440.0, 440.0}, 48000, "speakers", 4.0, 0.5);
  ASSERT_TRUE(player) << player.error();

  ASSERT_TRUE(poll_until(
      [](const Taken& t) {
        const auto loud = testing::first_loud_sample(t.samples, 0.1f);
        return loud.has_value();
      },
      IDLE_NULL_SINK_DELAY + 2s))
      << "the tone did not reach the queue";

  std::vector<float> collected;
  const auto start = steady_clock::now();
  poll_until(
      [&](const Taken& t) {
        if (!t.samples.empty()) {
          EXPECT_EQ(t.rate, 48000u);
        }
        EXPECT_FALSE(t.error) << *t.error;
        collected.insert(collected.end(), t.samples.begin(), t.samples.end());
        return false;
      },
      1000ms);
  const double seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
  EXPECT_NEAR(static_cast<double>(collected.size()) / seconds, 48000.0, 0.15 * 48000);
  EXPECT_NEAR(testing::rms(collected), 0.5 / std::sqrt(2.0), 0.03);
  EXPECT_NEAR(testing::crossing_frequency(collected, 48000), 440.0, 3.0);
}

TEST_F(PulseCaptureTest, FollowsANewDefaultSinkWithoutRecordingAnError) {
  ASSERT_NO_FATAL_FAILURE(start_capture());
  ASSERT_TRUE(
      poll_until([](const Taken& t) { return t.rate == 48000; }, IDLE_NULL_SINK_DELAY + 2s));

  pactl({"load-module", "module-null-sink", "sink_name=headphones", "rate=44100", "channels=1"});
  pactl({"set-default-sink", "headphones"});
  // About a second to notice the change, then the new sink's first audio.
  EXPECT_TRUE(poll_until(
      [](const Taken& t) {
        EXPECT_FALSE(t.error) << *t.error;
        return t.rate == 44100 && !t.samples.empty();
      },
      IDLE_NULL_SINK_DELAY + 3s))
      << "no audio from the new default sink";
}

TEST_F(PulseCaptureTest, ReportsALostServerAndRecoversWhenItReturns) {
  ASSERT_NO_FATAL_FAILURE(start_capture());
  daemon_->kill_now();
  EXPECT_TRUE(poll_until([](const Taken& t) { return t.error == CAPTURE_ERROR; }, 2s))
      << "the lost server was not reported";

  const auto restarted = daemon_->restart();
  ASSERT_TRUE(restarted) << restarted.error();
  // The thread retries once a second; a started stream clears the error.
  EXPECT_TRUE(poll_until([](const Taken& t) { return !t.error; }, 3s))
      << "the capture did not recover";

  const auto release = steady_clock::now();
  capture_.reset();
  EXPECT_LT(steady_clock::now() - release, 1500ms);
}

}  // namespace
}  // namespace talvoro::audio
