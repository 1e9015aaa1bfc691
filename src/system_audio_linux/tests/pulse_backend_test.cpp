// The PulseAudio backend against a real daemon with null sinks, one daemon per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/pcm/byte_queue.hpp"
#include "src/system_audio_linux/pulse_backend.hpp"
#include "src/system_audio_linux/tests/pulse_daemon.hpp"
#include "src/system_audio_linux/tests/signal_analysis.hpp"
#include "src/system_audio_linux/tests/subprocess.hpp"

namespace talvoro::audio {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testing::PulseDaemon;

// The texts the capture thread prints, exactly as the system words them.
constexpr std::string_view CONNECT_FAILED = "PulseAudio に接続できない: ";
constexpr std::string_view NO_DEFAULT_SINK = "既定の出力デバイスが無い: ";
constexpr std::string_view CONNECTION_LOST = "PulseAudio との接続が切れた: ";
constexpr std::string_view RECORD_ENDED = "モニターの録音が止まった: ";
constexpr std::string_view DEVICE_CHECK_FAILED = "既定の出力デバイスを確かめられない: ";

// An idle null sink renders in 2-second blocks and takes up a new stream's lower
// latency only at its next block, so a new session's first audio can take that long.
constexpr auto IDLE_NULL_SINK_DELAY = 2s;

constexpr double AMPLITUDE = 0.5;
constexpr uint32_t FLOAT_BYTES = 4;

// A failure text is one line: the step's words, then PulseAudio's description.
void expect_failure_text(const std::string& text, std::string_view step) {
  EXPECT_TRUE(text.starts_with(step)) << text;
  EXPECT_GT(text.size(), step.size()) << "no error description: " << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

std::chrono::milliseconds elapsed_since(steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Polls `session` every 10 ms as the capture thread does, until `done(queue)`:
// true when done, false when `timeout` passed first, the text of a failed drain.
template <class Done>
std::expected<bool, std::string> drain_until(AudioSession& session, pcm::ByteQueue& queue,
                                             Done done, std::chrono::milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  while (!done(queue)) {
    if (steady_clock::now() >= deadline) return false;
    if (auto drained = session.drain(queue); !drained) return std::unexpected(drained.error());
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::expected<bool, std::string> drain_for(AudioSession& session, pcm::ByteQueue& queue,
                                           std::chrono::milliseconds duration) {
  return drain_until(
      session, queue, [](const pcm::ByteQueue&) { return false; }, duration);
}

bool all_zero(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

class PulseBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto installed = testing::require_programs({"pulseaudio", "pactl", "pacat"});
    ASSERT_TRUE(installed) << installed.error();
    auto started = PulseDaemon::start();
    ASSERT_TRUE(started) << started.error();
    daemon_ = *std::move(started);
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << "daemon log:\n" << daemon_->log();
    daemon_.reset();
  }

  std::unique_ptr<AudioSession> open_session() {
    auto opened = backend_->open_default();
    EXPECT_TRUE(opened) << opened.error();
    return opened ? *std::move(opened) : nullptr;
  }

  void pactl(const std::vector<std::string>& args) {
    const auto run = daemon_->pactl(args);
    ASSERT_TRUE(run) << run.error();
  }

  std::vector<std::string> pactl_lines(const std::vector<std::string>& args) {
    const auto run = daemon_->pactl(args);
    EXPECT_TRUE(run) << run.error();
    return run ? lines_of(*run) : std::vector<std::string>{};
  }

  // Names of the sources our record streams are attached to.
  std::vector<std::string> recorded_sources() {
    std::vector<std::string> names;
    const std::vector<std::string> sources = pactl_lines({"list", "short", "sources"});
    for (const std::string& output : pactl_lines({"list", "short", "source-outputs"})) {
      std::istringstream fields(output);
      std::string index, source;
      fields >> index >> source;
      for (const std::string& line : sources) {
        std::istringstream source_fields(line);
        std::string source_index, name;
        source_fields >> source_index >> name;
        if (source_index == source) names.push_back(name);
      }
    }
    return names;
  }

  std::unique_ptr<PulseDaemon> daemon_;
  std::unique_ptr<AudioBackend> backend_ = make_pulse_backend();
};

TEST(PulseBackendNoServerTest, OpenFailsAtOnceWithTheConnectText) {
  auto environment = testing::PrivateAudioEnvironment::create();  // a socket path nobody serves
  ASSERT_TRUE(environment) << environment.error();
  const auto start = steady_clock::now();
  const auto opened = make_pulse_backend()->open_default();
  EXPECT_LT(elapsed_since(start), 3s);
  ASSERT_FALSE(opened);
  expect_failure_text(opened.error(), CONNECT_FAILED);
}

// Each channel of the sink carries its own tone; what the session delivers must show
// each tone on its own channel at the sink's rate, at the level it was played.
TEST_F(PulseBackendTest, DeliversEachChannelOfTheDefaultSinkInItsOwnFormat) {
  struct Case {
    std::string sink;
    std::string load_args;  // empty: the daemon's own "speakers"
    uint32_t rate;
    std::vector<double> tones;  // one per channel
  };
  const Case cases[] = {
      {"speakers", "", 48000, {440.0, 880.0}},
      {"headphones", "rate=44100 channels=1", 44100, {440.0}},
      {"surround", "rate=96000 channels=6", 96000, {330.0, 440.0, 550.0, 660.0, 770.0, 880.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sink);
    const auto channels = static_cast<uint32_t>(c.tones.size());
    if (!c.load_args.empty())
      pactl({"load-module", "module-null-sink", "sink_name=" + c.sink, c.load_args});
    pactl({"set-default-sink", c.sink});
    auto session = open_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->channels(), channels);
    EXPECT_EQ(session->rate(), c.rate);
    const auto player = daemon_->play_sines(c.tones, c.rate, c.sink, 2.0, AMPLITUDE);
    ASSERT_TRUE(player) << player.error();

    // Collect until 300 ms past the tone's first loud sample, then measure 250 ms of
    // it, skipping 50 ms where playback may still be starting. The tone takes about
    // 2 s to show up (see IDLE_NULL_SINK_DELAY).
    const std::size_t skip = c.rate / 20, window = c.rate / 4, frame = channels * FLOAT_BYTES;
    pcm::ByteQueue queue;
    const auto drained = drain_until(
        *session, queue,
        [&](const pcm::ByteQueue& q) {
          const auto first = testing::channel_samples(q.front(), channels, 0);
          const auto loud = testing::first_loud_sample(first, 0.1f);
          return loud && first.size() >= *loud + skip + window + c.rate / 20;
        },
        IDLE_NULL_SINK_DELAY + 2s);
    ASSERT_TRUE(drained) << drained.error();
    ASSERT_TRUE(*drained) << "the tone did not arrive in time";
    EXPECT_EQ(queue.size() % frame, 0u) << "a partial frame was delivered";

    const auto first = testing::channel_samples(queue.front(), channels, 0);
    const std::size_t begin = *testing::first_loud_sample(first, 0.1f) + skip;
    const auto measured = queue.front().subspan(begin * frame, window * frame);
    for (uint32_t channel = 0; channel < channels; ++channel) {
      SCOPED_TRACE("channel " + std::to_string(channel));
      const auto samples = testing::channel_samples(measured, channels, channel);
      EXPECT_NEAR(testing::rms(samples), AMPLITUDE / std::sqrt(2.0), 0.03);
      EXPECT_NEAR(testing::crossing_frequency(samples, c.rate), c.tones[channel], 3.0);
    }
  }
}

TEST_F(PulseBackendTest, SilenceArrivesAsZerosAtTheSinkRate) {
  auto session = open_session();
  ASSERT_TRUE(session);
  pcm::ByteQueue queue;
  const auto first = drain_until(
      *session, queue, [](const pcm::ByteQueue& q) { return q.size() > 0; },
      IDLE_NULL_SINK_DELAY + 1s);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first) << "nothing arrived in time";
  EXPECT_TRUE(all_zero(queue.front()));
  queue.clear();

  const auto start = steady_clock::now();
  const auto drained = drain_for(*session, queue, 1000ms);
  const double seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
  ASSERT_TRUE(drained) << drained.error();
  const double bytes_per_second = static_cast<double>(queue.size()) / seconds;
  EXPECT_NEAR(bytes_per_second, 48000.0 * 2 * FLOAT_BYTES, 0.15 * 48000 * 2 * FLOAT_BYTES);
  EXPECT_EQ(queue.size() % (2 * FLOAT_BYTES), 0u);
  EXPECT_TRUE(all_zero(queue.front()));
}

// A suspended sink's monitor sends nothing at all. The session keeps the
// timeline: zeros for the time of the suspension, no error, and the sink's
// audio again once it resumes.
TEST_F(PulseBackendTest, ASuspendedSinkArrivesAsZerosForItsTimeAndAudioReturnsOnResume) {
  auto session = open_session();
  ASSERT_TRUE(session);
  const auto player = daemon_->play_sines({440.0, 440.0}, 48000, "speakers", 30.0, AMPLITUDE);
  ASSERT_TRUE(player) << player.error();
  const auto loud_in = [](const pcm::ByteQueue& q) {
    return testing::first_loud_sample(testing::channel_samples(q.front(), 2, 0), 0.1f);
  };
  pcm::ByteQueue queue;
  auto playing = drain_until(
      *session, queue, [&](const pcm::ByteQueue& q) { return loud_in(q).has_value(); },
      IDLE_NULL_SINK_DELAY + 2s);
  ASSERT_TRUE(playing) << playing.error();
  ASSERT_TRUE(*playing) << "the tone did not arrive before the suspension";
  queue.clear();

  const auto suspended_at = steady_clock::now();
  pactl({"suspend-sink", "speakers", "1"});
  const auto during = drain_for(*session, queue, 5000ms);
  ASSERT_TRUE(during) << "a suspension is no failure: " << during.error();
  pactl({"suspend-sink", "speakers", "0"});
  const double seconds = std::chrono::duration<double>(steady_clock::now() - suspended_at).count();

  constexpr uint32_t FRAME = 2 * FLOAT_BYTES;
  EXPECT_EQ(queue.size() % FRAME, 0u) << "a partial frame was delivered";
  const double delivered_seconds = static_cast<double>(queue.size() / FRAME) / 48000.0;
  EXPECT_NEAR(delivered_seconds / seconds, 1.0, 0.1)
      << delivered_seconds << " s of audio for " << seconds << " s of suspension";
  const auto left = testing::channel_samples(queue.front(), 2, 0);
  const auto zeros = static_cast<size_t>(std::count(left.begin(), left.end(), 0.0f));
  EXPECT_GE(zeros, static_cast<size_t>(4.5 * 48000)) << "the suspension is not silence";

  queue.clear();
  auto resumed = drain_until(
      *session, queue, [&](const pcm::ByteQueue& q) { return loud_in(q).has_value(); },
      IDLE_NULL_SINK_DELAY + 3s);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_TRUE(*resumed) << "the tone did not come back after the resume";
}

TEST_F(PulseBackendTest, NoticesANewDefaultSinkAndTheNextSessionOpensIt) {
  auto first = open_session();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->default_device_changed(), false);

  pactl({"load-module", "module-null-sink", "sink_name=headphones", "rate=44100", "channels=1"});
  pactl({"set-default-sink", "headphones"});
  EXPECT_EQ(first->default_device_changed(), true);
  pcm::ByteQueue queue;
  const auto old_stream = drain_for(*first, queue, 100ms);
  EXPECT_TRUE(old_stream) << "the old sink is still there: " << old_stream.error();
  first->stop();

  auto second = open_session();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->channels(), 1u);
  EXPECT_EQ(second->rate(), 44100u);
  EXPECT_EQ(recorded_sources(), std::vector<std::string>{"headphones.monitor"});
  EXPECT_EQ(second->default_device_changed(), false);
  pactl({"set-default-sink", "speakers"});
  EXPECT_EQ(second->default_device_changed(), true);
}

class PulseBackendMicrophoneTest : public PulseBackendTest {
 protected:
  // A source that is not a monitor, made the default source as a microphone would be.
  void SetUp() override {
    PulseBackendTest::SetUp();
    if (HasFatalFailure()) return;
    pactl({"load-module", "module-null-source", "source_name=mic"});
    pactl({"set-default-source", "mic"});
  }
};

TEST_F(PulseBackendMicrophoneTest, RecordsTheSinkMonitorNotTheDefaultSource) {
  auto session = open_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(recorded_sources(), std::vector<std::string>{"speakers.monitor"});
}

TEST_F(PulseBackendMicrophoneTest, LosingTheOnlySinkEndsTheStreamInsteadOfMovingItToTheMicrophone) {
  auto session = open_session();
  ASSERT_TRUE(session);
  pcm::ByteQueue queue;
  ASSERT_TRUE(session->drain(queue));

  pactl({"unload-module", "module-null-sink"});
  const auto drained = drain_for(*session, queue, 2000ms);
  ASSERT_FALSE(drained) << "drain went on after the sink was unloaded";
  expect_failure_text(drained.error(), RECORD_ENDED);
  EXPECT_EQ(recorded_sources(), std::vector<std::string>{});

  const auto changed = session->default_device_changed();
  ASSERT_FALSE(changed);
  expect_failure_text(changed.error(), DEVICE_CHECK_FAILED);
  const auto reopened = backend_->open_default();
  ASSERT_FALSE(reopened);
  expect_failure_text(reopened.error(), NO_DEFAULT_SINK);
}

TEST_F(PulseBackendTest, StoppingOrClosingASessionRemovesItsStreamFromTheServer) {
  const struct {
    const char* name;
    bool stop;
  } cases[] = {{"stop", true}, {"destroy without stop", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = open_session();
    ASSERT_TRUE(session);
    ASSERT_EQ(recorded_sources().size(), 1u);
    if (c.stop)
      session->stop();
    else
      session.reset();
    const auto deadline = steady_clock::now() + 2s;
    while (!recorded_sources().empty() && steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(recorded_sources().empty());
  }
}

TEST_F(PulseBackendTest, ServerCrashFailsTheSessionWithoutHanging) {
  auto session = open_session();
  ASSERT_TRUE(session);
  daemon_->kill_now();

  pcm::ByteQueue queue;
  const auto drained = drain_for(*session, queue, 2000ms);
  ASSERT_FALSE(drained) << "drain went on after the server died";
  expect_failure_text(drained.error(), CONNECTION_LOST);

  auto start = steady_clock::now();
  const auto changed = session->default_device_changed();
  EXPECT_LT(elapsed_since(start), 500ms);
  ASSERT_FALSE(changed);
  expect_failure_text(changed.error(), DEVICE_CHECK_FAILED);

  start = steady_clock::now();
  const auto reopened = backend_->open_default();
  EXPECT_LT(elapsed_since(start), 500ms);
  ASSERT_FALSE(reopened);
  expect_failure_text(reopened.error(), CONNECT_FAILED);
}

TEST_F(PulseBackendTest, FrozenServerFailsTheDeviceCheckAndTheOpenWithinTheirDeadlines) {
  auto session = open_session();
  ASSERT_TRUE(session);
  daemon_->freeze();

  // Draining never waits for the server: it only takes what has arrived.
  pcm::ByteQueue queue;
  for (int pass = 0; pass < 10; ++pass) {
    const auto start = steady_clock::now();
    const auto drained = session->drain(queue);
    EXPECT_LT(elapsed_since(start), 50ms);
    ASSERT_TRUE(drained) << drained.error();
  }

  auto start = steady_clock::now();
  const auto changed = session->default_device_changed();
  EXPECT_GE(elapsed_since(start), 1900ms);
  EXPECT_LT(elapsed_since(start), 3s);
  ASSERT_FALSE(changed);
  expect_failure_text(changed.error(), DEVICE_CHECK_FAILED);
  EXPECT_TRUE(changed.error().ends_with("Timeout")) << changed.error();

  start = steady_clock::now();
  const auto reopened = backend_->open_default();
  EXPECT_LT(elapsed_since(start), 3s);
  ASSERT_FALSE(reopened);
  expect_failure_text(reopened.error(), CONNECT_FAILED);
  EXPECT_TRUE(reopened.error().ends_with("Timeout")) << reopened.error();
  daemon_->thaw();
}

// The capture's stop reaches waits on the server, so releasing a capture is not
// held up by a server that has stopped answering.
TEST_F(PulseBackendTest, AStopCutsWaitsOnAFrozenServerShort) {
  std::optional<steady_clock::time_point> stop_at;
  backend_->watch_stop(
      StopSignal([&stop_at] { return stop_at && steady_clock::now() >= *stop_at; }));
  auto session = open_session();
  ASSERT_TRUE(session);
  daemon_->freeze();

  const struct {
    const char* name;
    std::string_view step;
    std::function<std::optional<std::string>()> call;
  } cases[] = {
      {"device check", DEVICE_CHECK_FAILED,
       [&]() -> std::optional<std::string> {
         auto changed = session->default_device_changed();
         return changed ? std::nullopt : std::optional(changed.error());
       }},
      {"open", CONNECT_FAILED,
       [&]() -> std::optional<std::string> {
         auto opened = backend_->open_default();
         return opened ? std::nullopt : std::optional(opened.error());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = steady_clock::now();
    stop_at = start + 300ms;
    const auto failure = c.call();
    EXPECT_GE(elapsed_since(start), 300ms);
    EXPECT_LT(elapsed_since(start), 1s) << "the wait ran on after the stop";
    ASSERT_TRUE(failure);
    expect_failure_text(*failure, c.step);
    EXPECT_TRUE(failure->ends_with("録音の停止で中断")) << *failure;
  }
  daemon_->thaw();
}

}  // namespace
}  // namespace talvoro::audio
