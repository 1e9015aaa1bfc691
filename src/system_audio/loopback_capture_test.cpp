// LoopbackCapture against the scripted backend and a JumpClock: real time runs
// (10 ms polls behave as usual) and the tests jump over the 1-second and
// 5-second waits.
#include "src/system_audio/loopback_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "src/system_audio/testing/fake_audio.hpp"

namespace talvoro::audio {
namespace {

using namespace std::chrono_literals;

// clang-format off
const std::string FIXED_ERROR =
    "PC の音声を取り込めません。スピーカーやヘッドホンなどの出力デバイスが有効になっているか確認してください。";
const std::string TIMED_OUT =
    "PC の音声を取り込む準備に時間がかかっています。もう一度お試しください。";
const std::string NOT_STARTED = "会議の音声の録音を開始できませんでした。";
const std::string NO_DEVICE = "既定の出力デバイスが無い: 0x80070490";
// clang-format on

Clock& real_clock() {
  return *steady_clock();
}

struct Rig {
  std::shared_ptr<JumpClock> clock = std::make_shared<JumpClock>();
  FakeAudio fake;
  CaptureDeps deps() const { return {clock, fake.factory(), {}}; }

  std::unique_ptr<LoopbackCapture> start() {
    auto started = LoopbackCapture::start(deps());
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    return started ? std::move(*started) : nullptr;
  }
};

// Waits in real time for a condition on the capture's state.
template <typename Done>
bool wait_state(LoopbackCapture& capture, Done done, Clock::duration timeout = 10s) {
  Shared& shared = capture.shared();
  const auto deadline = real_clock().now() + timeout;
  std::unique_lock lock(shared.mutex);
  while (!done(shared.state)) {
    if (!real_clock().wait_until(shared.changed, lock, deadline) && !done(shared.state)) {
      return false;
    }
  }
  return true;
}

template <typename Read>
auto with_state(LoopbackCapture& capture, Read read) {
  std::lock_guard lock(capture.shared().mutex);
  return read(capture.shared().state);
}

struct Chunk {
  uint32_t rate = 0;
  std::vector<uint32_t> bits;  // each sample's bit pattern
};

Chunk take_chunk(LoopbackCapture& capture) {
  auto bytes = with_state(capture, [](State& s) { return s.queue.take_encoded(); });
  Chunk chunk;
  std::memcpy(&chunk.rate, bytes.data(), 4);
  chunk.bits.resize((bytes.size() - 4) / 4);
  std::memcpy(chunk.bits.data(), bytes.data() + 4, bytes.size() - 4);
  return chunk;
}

uint32_t bits_of(float value) {
  return std::bit_cast<uint32_t>(value);
}

std::vector<std::byte> f32le(std::initializer_list<float> values) {
  std::vector<std::byte> out(values.size() * 4);
  std::size_t at = 0;
  for (float v : values) std::memcpy(out.data() + 4 * at++, &v, 4);
  return out;
}

class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  std::string text() { return ::testing::internal::GetCapturedStderr(); }
};

// The thread is gone once nothing opens any more even with the clock moved on.
void expect_thread_gone(Rig& rig) {
  const auto attempts = rig.fake.counts().open_attempts;
  rig.clock->advance(2s);
  real_clock().sleep_for(30ms);
  EXPECT_EQ(rig.fake.counts().open_attempts, attempts);
  EXPECT_EQ(rig.fake.counts().sessions_alive, 0);
}

TEST(LoopbackCaptureStart, FirstFailedSessionFailsAtOnce) {
  struct Case {
    const char* what;
    std::function<void(Rig&, CaptureDeps&)> script;
    std::string detail;  // what the stderr line carries after the prefix
  };
  const Case cases[] = {
      {"no output device",
       [](Rig& r, CaptureDeps&) { r.fake.fail_open(NO_DEVICE, FakeAudio::ALWAYS); }, NO_DEVICE},
      {"device that would work on a retry",
       [](Rig& r, CaptureDeps&) { r.fake.fail_open(NO_DEVICE, 1); }, NO_DEVICE},
      {"stream without channels",
       [](Rig& r, CaptureDeps&) {
         r.fake.set_format({0, 48000});
       },
       "ストリームの形式を使えない (48000Hz/0ch)"},
      {"stream without a rate",
       [](Rig& r, CaptureDeps&) {
         r.fake.set_format({2, 0});
       },
       "ストリームの形式を使えない (0Hz/2ch)"},
      {"factory makes nothing",
       [](Rig&, CaptureDeps& d) {
         d.make_backend = [] { return std::unique_ptr<AudioBackend>(); };
       },
       "音声バックエンドを用意できない"},
      {"no factory", [](Rig&, CaptureDeps& d) { d.make_backend = {}; },
       "音声バックエンドを用意できない"},
      {"factory throws",
       [](Rig&, CaptureDeps& d) {
         d.make_backend = []() -> std::unique_ptr<AudioBackend> {
           throw std::runtime_error("no COM");
         };
       },
       "想定外の例外: no COM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    CaptureDeps deps = rig.deps();
    c.script(rig, deps);
    StderrCapture err;
    const auto began = rig.clock->now();
    auto started = LoopbackCapture::start(deps);
    const auto took = rig.clock->now() - began;
    EXPECT_EQ(err.text(), "[talvoro] loopback: " + c.detail + "\n");
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), FIXED_ERROR);
    EXPECT_LT(took, 1s);  // neither the 5-second wait nor the retry pause
    expect_thread_gone(rig);
  }
}

// A frozen JumpClock that counts the waits made on it, so that a test can
// move time only once the start is waiting with its deadline fixed.
class CountingClock final : public Clock {
 public:
  time_point now() const override { return inner_.now(); }
  void sleep_until(time_point deadline) override { inner_.sleep_until(deadline); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  time_point deadline) override {
    waits_.fetch_add(1);
    return inner_.wait_until(cv, lock, deadline);
  }
  void advance(duration d) { inner_.advance(d); }
  int waits() const { return waits_.load(); }

 private:
  JumpClock inner_{JumpClock::Mode::Frozen};
  std::atomic<int> waits_{0};
};

// Only the test moves the clock, so real time never ends the wait.
TEST(LoopbackCaptureStart, NeverReadyTimesOutAfterFiveSeconds) {
  FakeAudio fake;
  fake.hang_open(true);
  auto clock = std::make_shared<CountingClock>();
  // The start's error text, or "started" (the capture is released at once).
  auto started = std::async(std::launch::async, [&]() -> std::string {
    auto outcome = LoopbackCapture::start(CaptureDeps{clock, fake.factory(), {}});
    return outcome ? std::string("started") : outcome.error();
  });
  ASSERT_TRUE(fake.wait_for([](const FakeCounts& c) { return c.open_attempts >= 1; }));
  const auto until = real_clock().now() + 10s;
  while (clock->waits() == 0 && real_clock().now() < until) real_clock().sleep_for(1ms);
  ASSERT_GT(clock->waits(), 0) << "the start never waited";
  clock->advance(4999ms);
  EXPECT_EQ(started.wait_for(50ms), std::future_status::timeout) << "gave up early";
  clock->advance(1ms);
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready) << "never gave up";
  EXPECT_EQ(started.get(), TIMED_OUT);
  EXPECT_EQ(fake.counts().sessions_opened, 0);
  EXPECT_TRUE(fake.wait_for([](const FakeCounts& c) { return c.sessions_alive == 0; }));
}

TEST(LoopbackCaptureStart, ThreadThatCannotBeCreated) {
  Rig rig;
  CaptureDeps deps = rig.deps();
  deps.spawn_thread = [](std::string, std::function<void()>) {
    return std::expected<platform::Thread, std::string>(std::unexpect,
                                                        "Resource temporarily unavailable");
  };
  StderrCapture err;
  auto started = LoopbackCapture::start(deps);
  EXPECT_EQ(err.text(),
            "[talvoro] loopback: スレッドを起こせない: Resource temporarily unavailable\n");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), NOT_STARTED);
  EXPECT_EQ(rig.fake.counts().backends_made, 0);
}

TEST(LoopbackCaptureStart, StreamingCaptureOnItsNamedThread) {
  Rig rig;
  auto capture = rig.start();
  ASSERT_TRUE(capture);
  EXPECT_EQ(rig.fake.counts().backend_thread, "talvoro-loopback");
  EXPECT_FALSE(capture->is_stopped());
  with_state(*capture, [](State& s) {
    EXPECT_TRUE(s.ready);
    EXPECT_FALSE(s.error);
    EXPECT_FALSE(s.stop_reason);
  });
}

TEST(LoopbackCaptureAudio, SamplesAreTheMeanOfTheChannelsBitForBit) {
  struct Case {
    const char* what;
    FakeFormat format;
    std::vector<float> frames;  // one period, interleaved
    bool silent;
    std::vector<uint32_t> expected;  // one sample per frame of the period
  };
  const Case cases[] = {
      {"stereo",
       {2, 48000},
       {1.0f, -0.5f, 1.5f, 1.5f, -0.0f, -0.0f, -0.0f, 0.0f},
       false,
       {0x3E800000, bits_of(1.5f), 0x80000000, 0x00000000}},
      {"5.1 at 44.1 kHz",
       {6, 44100},
       {0.5f, 0.25f, -1.0f, 2.0f, 0.0f, 0.25f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f},
       false,
       {bits_of(2.0f / 6.0f), 0x80000000}},
      {"silent packets", {2, 48000}, {1.0f, 1.0f}, true, {0x00000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.fake.set_format(c.format);
    rig.fake.set_pattern(c.frames, c.expected.size());
    rig.fake.set_silent(c.silent);
    auto capture = rig.start();
    ASSERT_TRUE(capture);
    ASSERT_TRUE(rig.fake.wait_for([](const FakeCounts& n) { return n.drains >= 4; }));
    Chunk chunk = take_chunk(*capture);
    EXPECT_EQ(chunk.rate, c.format.rate);
    ASSERT_GE(chunk.bits.size(), 3 * c.expected.size());
    ASSERT_EQ(chunk.bits.size() % c.expected.size(), 0u);
    for (std::size_t i = 0; i < chunk.bits.size(); ++i) {
      ASSERT_EQ(chunk.bits[i], c.expected[i % c.expected.size()]) << "sample " << i;
    }
  }
}

TEST(LoopbackCaptureAudio, PartialFrameWaitsForTheNextPoll) {
  Rig rig;
  auto capture = rig.start();
  ASSERT_TRUE(capture);
  auto drains_after = [&](int more) {
    const int target = rig.fake.counts().drains + more;
    return rig.fake.wait_for([&](const FakeCounts& n) { return n.drains >= target; });
  };
  rig.fake.queue_bytes(f32le({1.0f, 3.0f, 0.5f}));  // a frame and a half
  ASSERT_TRUE(drains_after(2));
  rig.fake.queue_bytes(f32le({1.5f}));
  ASSERT_TRUE(drains_after(2));
  EXPECT_EQ(take_chunk(*capture).bits, (std::vector<uint32_t>{bits_of(2.0f), bits_of(1.0f)}));
}

// A reader waiting for a chunk's worth of samples is woken by the push that
// completes it, not by the pushes before: 480 samples a drain, 1,920 wanted,
// so about one wake-up in four pushes. The reader waits on real time, so every
// return of its wait is a wake-up (or, rarely, a spurious one).
TEST(LoopbackCaptureAudio, PushesWakeAReaderOnlyOnceItsSamplesAreThere) {
  Rig rig;
  rig.fake.set_format({2, 48000});
  rig.fake.set_pattern({0.5f, 0.25f}, 480);
  auto capture = rig.start();
  ASSERT_TRUE(capture);
  constexpr std::size_t WANTED = 1920;
  constexpr int CHUNKS = 8;
  Shared& shared = capture->shared();
  int takes = 0, wakes = 0;
  const int drains_before = rig.fake.counts().drains;
  {
    std::unique_lock lock(shared.mutex);
    (void)shared.state.queue.take_encoded();
    const auto deadline = real_clock().now() + 10s;
    while (takes < CHUNKS && real_clock().now() < deadline) {
      if (shared.state.queue.len() >= WANTED) {
        (void)shared.state.queue.take_encoded();
        ++takes;
        continue;
      }
      SampleWait wanting(shared.state, WANTED);
      if (shared.changed.wait_until(lock, deadline) == std::cv_status::no_timeout) ++wakes;
    }
  }
  const int pushes = rig.fake.counts().drains - drains_before;
  ASSERT_EQ(takes, CHUNKS);
  EXPECT_GE(pushes, 4 * CHUNKS - 1);
  EXPECT_LE(wakes, CHUNKS + 2) << pushes << " pushes";
}

TEST(LoopbackCaptureDevices, DefaultDeviceChangeSwitchesWithoutErrorOrPause) {
  struct Case {
    const char* what;
    FakeFormat next;
  };
  const Case cases[] = {
      {"same format", {2, 48000}},
      {"same rate, more channels", {6, 48000}},
      {"another rate", {2, 44100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.fake.set_pattern({0.5f, 0.5f}, 100);
    auto capture = rig.start();
    ASSERT_TRUE(capture);
    ASSERT_TRUE(rig.fake.wait_for([](const FakeCounts& n) { return n.drains >= 3; }));
    StderrCapture err;

    rig.fake.set_pattern({}, 0);  // the old device goes quiet...
    const int quiet = rig.fake.counts().drains;
    rig.fake.queue_bytes(f32le({9.0f}));  // ...after half a frame, which the switch must drop
    ASSERT_TRUE(rig.fake.wait_for([&](const FakeCounts& n) { return n.drains > quiet; }));
    rig.fake.switch_device(c.next);
    rig.clock->advance(1s);  // due for its device check
    ASSERT_TRUE(rig.fake.wait_for([](const FakeCounts& n) { return n.sessions_opened >= 2; }, 2s));
    rig.fake.set_pattern(std::vector<float>(c.next.channels, 0.25f), 100);
    const int drains = rig.fake.counts().drains;
    ASSERT_TRUE(rig.fake.wait_for([&](const FakeCounts& n) { return n.drains >= drains + 3; }));

    Chunk chunk = take_chunk(*capture);
    EXPECT_EQ(chunk.rate, c.next.rate);
    std::size_t old_samples = 0;
    while (old_samples < chunk.bits.size() && chunk.bits[old_samples] == bits_of(0.5f)) {
      ++old_samples;
    }
    if (c.next.rate == 48000) {
      EXPECT_GE(old_samples, 200u) << "queued samples of the old device were dropped";
    } else {
      EXPECT_EQ(old_samples, 0u) << "samples of another rate were kept";
    }
    ASSERT_GT(chunk.bits.size(), old_samples);
    for (std::size_t i = old_samples; i < chunk.bits.size(); ++i) {
      ASSERT_EQ(chunk.bits[i], bits_of(0.25f)) << "sample " << i;
    }
    with_state(*capture, [](State& s) {
      EXPECT_TRUE(s.ready);
      EXPECT_FALSE(s.error);
    });
    EXPECT_EQ(rig.fake.counts().stops, 1);  // the old stream was stopped
    capture.reset();
    EXPECT_EQ(err.text(), "");
  }
}

TEST(LoopbackCaptureDevices, DeviceIsCheckedAboutOnceASecond) {
  Rig rig;
  auto capture = rig.start();
  ASSERT_TRUE(capture);
  auto drains_after = [&](int more) {
    const int target = rig.fake.counts().drains + more;
    return rig.fake.wait_for([&](const FakeCounts& n) { return n.drains >= target; });
  };
  ASSERT_TRUE(drains_after(5));
  EXPECT_EQ(rig.fake.counts().device_checks, 0);
  rig.clock->advance(1s);
  ASSERT_TRUE(rig.fake.wait_for([](const FakeCounts& n) { return n.device_checks >= 1; }, 500ms));
  ASSERT_TRUE(drains_after(10));
  EXPECT_EQ(rig.fake.counts().device_checks, 1) << "checked again within the second";

  StderrCapture err;
  rig.fake.fail_next_device_check("既定の出力デバイスを確かめられない: 0x80070490");
  rig.clock->advance(1s);
  ASSERT_TRUE(wait_state(*capture, [](State& s) { return s.error.has_value(); }));
  capture.reset();
  EXPECT_EQ(err.text(), "[talvoro] loopback: 既定の出力デバイスを確かめられない: 0x80070490\n");
}

TEST(LoopbackCaptureFailures, RetriesOnceASecondAndClearsTheErrorOnRestart) {
  Rig rig;
  rig.fake.set_pattern({0.5f, 0.5f}, 100);
  auto capture = rig.start();
  ASSERT_TRUE(capture);
  ASSERT_TRUE(rig.fake.wait_for([](const FakeCounts& n) { return n.drains >= 3; }));
  StderrCapture err;

  rig.fake.fail_open(NO_DEVICE, FakeAudio::ALWAYS);
  rig.fake.fail_next_drain("読み出しに失敗: 0x88890004");
  ASSERT_TRUE(wait_state(*capture, [](State& s) { return s.error.has_value(); }));
  EXPECT_EQ(with_state(*capture, [](State& s) { return *s.error; }), FIXED_ERROR);
  // Every frame the device handed over is queued, those of the failing drain too.
  EXPECT_EQ(with_state(*capture, [](State& s) { return s.queue.len(); }),
            rig.fake.counts().frames_delivered);

  real_clock().sleep_for(100ms);
  EXPECT_EQ(rig.fake.counts().open_attempts, 1) << "retried before the second was over";
  for (int attempts = 2; attempts <= 3; ++attempts) {
    real_clock().sleep_for(20ms);  // let the thread settle into its pause
    rig.clock->advance(1s);
    ASSERT_TRUE(
        rig.fake.wait_for([&](const FakeCounts& n) { return n.open_attempts >= attempts; }, 500ms));
  }
  EXPECT_EQ(with_state(*capture, [](State& s) { return s.error; }), FIXED_ERROR);

  rig.fake.clear_open_failure();
  real_clock().sleep_for(20ms);
  rig.clock->advance(1s);
  ASSERT_TRUE(wait_state(
      *capture, [](State& s) { return !s.error; }, 500ms));
  EXPECT_EQ(rig.fake.counts().sessions_opened, 2);
  EXPECT_TRUE(with_state(*capture, [](State& s) { return s.ready; }));

  capture.reset();
  EXPECT_EQ(err.text(),
            "[talvoro] loopback: 読み出しに失敗: 0x88890004\n"
            "[talvoro] loopback: " +
                NO_DEVICE + "\n" + "[talvoro] loopback: " + NO_DEVICE + "\n");
}

TEST(LoopbackCaptureFailures, ReleaseDuringThePauseReturnsAtOnce) {
  Rig rig;
  auto capture = rig.start();
  ASSERT_TRUE(capture);
  StderrCapture err;
  rig.fake.fail_next_drain("読み出しに失敗: 0x88890004");
  ASSERT_TRUE(wait_state(*capture, [](State& s) { return s.error.has_value(); }));
  // The clock is not moved: only the stop can end the pause this early.
  const auto began = rig.clock->now();
  capture.reset();
  EXPECT_LT(rig.clock->now() - began, 500ms);
  EXPECT_EQ(rig.fake.counts().open_attempts, 1);
  EXPECT_EQ(err.text(), "[talvoro] loopback: 読み出しに失敗: 0x88890004\n");
}

// The release must not depend on time moving on: with a clock that stands
// still, only the stop can end the wait between polls.
TEST(LoopbackCaptureStop, ReleaseWhileStreamingNeedsNoClockMovement) {
  Rig rig;
  rig.clock = std::make_shared<JumpClock>(JumpClock::Mode::Frozen);
  auto capture = rig.start();
  ASSERT_TRUE(capture);
  ASSERT_TRUE(rig.fake.wait_for([](const FakeCounts& n) { return n.drains >= 1; }));
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    capture.reset();
    released = true;
  });
  const auto give_up = real_clock().now() + 2s;
  while (!released && real_clock().now() < give_up) real_clock().sleep_for(1ms);
  const bool in_time = released;
  if (!in_time) rig.clock->advance(1s);  // unblock it, so the test can end
  releaser.join();
  EXPECT_TRUE(in_time) << "the release waited for the clock";
  EXPECT_EQ(rig.fake.counts().stops, 1);
}

TEST(LoopbackCaptureStop, ReasonsAndTheStoppedFlag) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> calls;  // a reason: stop_because; none: stop
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"second reason wins", {"idle", "limit"}, "limit"},
      {"stop keeps an earlier reason", {"idle", std::nullopt}, "idle"},
      {"stop alone", {std::nullopt}, std::nullopt},
      {"reason after a stop", {std::nullopt, "idle"}, "idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    auto capture = rig.start();
    ASSERT_TRUE(capture);
    for (const auto& call : c.calls) {
      if (call) {
        capture->stop_because(*call);
      } else {
        capture->stop();
      }
    }
    EXPECT_TRUE(capture->is_stopped());
    EXPECT_EQ(with_state(*capture, [](State& s) { return s.stop_reason; }), c.reason);
    // The thread notices: it stops the stream and opens nothing more.
    ASSERT_TRUE(rig.fake.wait_for([](const FakeCounts& n) { return n.stops == 1; }));
    EXPECT_TRUE(wait_state(*capture, [](State& s) { return s.stopped; }));
    expect_thread_gone(rig);
  }
}

TEST(LoopbackCaptureClock, IdleForFromTheStartAndAgeFromTheThread) {
  Rig rig;
  CaptureDeps deps = rig.deps();
  // An hour passes between the start's beginning and the thread's creation.
  deps.spawn_thread = [&rig](std::string name, std::function<void()> body) {
    rig.clock->advance(1h);
    return platform::Thread::spawn(std::move(name), std::move(body));
  };
  auto started = LoopbackCapture::start(deps);
  ASSERT_TRUE(started.has_value());
  auto& capture = **started;
  EXPECT_GE(capture.idle_for(), 1h);
  EXPECT_LT(capture.idle_for(), 1h + 1min);
  EXPECT_LT(capture.age(), 1min);

  with_state(capture, [&](State& s) { s.last_read = capture.clock().now(); });  // a poll
  rig.clock->advance(30s);
  EXPECT_GE(capture.idle_for(), 30s);
  EXPECT_LT(capture.idle_for(), 31s);
  EXPECT_GE(capture.age(), 30s);
}

}  // namespace
}  // namespace talvoro::audio
