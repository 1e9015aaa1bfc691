// LoopbackCapture running the WASAPI backend on fake COM audio objects: what the
// capture thread makes of the backend's failures, device changes and packets.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/system_audio/loopback_capture.hpp"
#include "src/system_audio_windows/hresult_text.hpp"
#include "src/system_audio_windows/testing/fake_com_audio.hpp"
#include "src/system_audio_windows/tests/stderr_capture.hpp"
#include "src/system_audio_windows/wasapi_backend.hpp"

namespace talvoro::audio::wasapi {
namespace {

using namespace std::chrono_literals;
using testing::ALWAYS;
using testing::FakeAudioSystem;
using testing::FakePacket;
using testing::StderrCapture;

// clang-format off
const std::string FIXED_ERROR =
    "PC の音声を取り込めません。スピーカーやヘッドホンなどの出力デバイスが有効になっているか確認してください。";
// clang-format on

struct Rig {
  std::shared_ptr<JumpClock> clock = std::make_shared<JumpClock>();
  FakeAudioSystem audio;

  CaptureDeps deps() const {
    return {clock,
            [factory = audio.enumerator_factory()] {
              return make_wasapi_backend({factory, {}, {}, {}});
            },
            {}};
  }
  std::unique_ptr<LoopbackCapture> start() {
    auto started = LoopbackCapture::start(deps());
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    return started ? std::move(*started) : nullptr;
  }
};

// Whether less real time than a second (with a margin) has passed since `since`,
// so that a one-second wait that began after `since` cannot have ended by real
// time alone. A test checks "nothing happened yet" only then: on a machine that
// stalls for most of a second it cannot tell.
bool well_within_a_second(std::chrono::steady_clock::time_point since) {
  return std::chrono::steady_clock::now() - since < 900ms;
}

template <typename Done>
bool wait_state(LoopbackCapture& capture, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (true) {
    {
      std::lock_guard lock(capture.shared().mutex);
      if (done(capture.shared().state)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

// Whichever set-up step fails, the start fails at once with the page's text and
// standard error has the step's own line.
TEST(WasapiCapture, AFailingFirstSessionFailsTheStartAtOnce) {
  struct Case {
    std::string call;
    std::string step;
  };
  const std::vector<Case> cases = {
      {"CoCreateInstance", "デバイスの列挙に失敗"},
      {"GetDefaultAudioEndpoint", "既定の出力デバイスが無い"},
      {"GetId", "デバイス ID を読めない"},
      {"Activate", "IAudioClient を取れない"},
      {"GetMixFormat", "mix format を読めない"},
      {"Initialize", "loopback の初期化に失敗 (48000Hz/2ch)"},
      {"GetService", "IAudioCaptureClient を取れない"},
      {"Start", "取り込みを開始できない"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    StderrCapture err;
    Rig rig;
    rig.audio.fail(c.call, E_NOTFOUND, ALWAYS);
    const auto begin = std::chrono::steady_clock::now();
    auto started = LoopbackCapture::start(rig.deps());
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), FIXED_ERROR);
    EXPECT_LT(took, 1s);
    EXPECT_NE(err.text().find("[talvoro] loopback: " + c.step + ": " +
                              describe_hresult(E_NOTFOUND) + "\n"),
              std::string::npos)
        << err.text();
    EXPECT_EQ(rig.audio.count("Stop"), 0);
    EXPECT_EQ(rig.audio.alive(), 0);
  }
}

// After a session fails the thread pauses one second (by the capture's clock)
// before each new set-up; the failed stream is never stopped.
TEST(WasapiCapture, RetriesAboutOnceASecondWithoutStoppingTheFailedStream) {
  StderrCapture err;
  Rig rig;
  auto capture = rig.start();
  ASSERT_TRUE(capture);
  auto pause_not_before = std::chrono::steady_clock::now();
  rig.audio.fail("GetNextPacketSize", AUDCLNT_E_DEVICE_INVALIDATED, 1);
  rig.audio.fail("Activate", AUDCLNT_E_DEVICE_INVALIDATED, ALWAYS);
  ASSERT_TRUE(wait_state(*capture, [](const State& s) { return s.error.has_value(); }));
  EXPECT_EQ(rig.audio.count("Stop"), 0);

  for (int second = 1; second <= 3; ++second) {
    ASSERT_TRUE(rig.audio.wait_for([](const FakeAudioSystem& a) { return a.alive() == 0; }));
    const int attempts = rig.audio.count("CoCreateInstance");
    std::this_thread::sleep_for(150ms);
    if (well_within_a_second(pause_not_before)) {
      EXPECT_EQ(rig.audio.count("CoCreateInstance"), attempts) << "retried within the second";
    }
    pause_not_before = std::chrono::steady_clock::now();
    rig.clock->advance(1s);
    ASSERT_TRUE(rig.audio.wait_for(
        [&](const FakeAudioSystem& a) { return a.count("CoCreateInstance") == attempts + 1; }));
  }
  rig.audio.clear_failures();
  rig.clock->advance(1s);
  ASSERT_TRUE(wait_state(*capture, [](const State& s) { return !s.error.has_value(); }));
  EXPECT_EQ(rig.audio.count("Stop"), 0);
  EXPECT_NE(err.text().find("[talvoro] loopback: IAudioClient を取れない: 0x88890004"),
            std::string::npos);
  capture.reset();
  EXPECT_EQ(rig.audio.count("Stop"), 1);
  EXPECT_EQ(rig.audio.alive(), 0);
}

// A new default device is noticed at the first check a second or more after the
// session started: the old stream stops, the new device opens at once, no error
// is recorded, and the queue keeps its samples unless the rate changed.
TEST(WasapiCapture, FollowsANewDefaultDevice) {
  struct Case {
    DWORD next_rate;
    std::size_t queued_after;
  };
  for (const Case& c : std::vector<Case>{{48000, 2 * 480}, {44100, 441}}) {
    SCOPED_TRACE(c.next_rate);
    Rig rig;
    rig.audio.set_default_device(L"speakers", {.rate = 48000});
    const auto session_not_before = std::chrono::steady_clock::now();
    auto capture = rig.start();
    ASSERT_TRUE(capture);
    rig.audio.queue_packet(FakePacket::of({0.5f, 0.5f}, 480));
    ASSERT_TRUE(wait_state(*capture, [](const State& s) { return s.queue.len() == 480; }));

    rig.audio.set_default_device(L"headphones", {.rate = c.next_rate});
    std::this_thread::sleep_for(150ms);
    if (well_within_a_second(session_not_before)) {
      EXPECT_EQ(rig.audio.count("CoCreateInstance"), 1) << "checked before a second had passed";
    }
    rig.clock->advance(1s);
    ASSERT_TRUE(
        rig.audio.wait_for([](const FakeAudioSystem& a) { return a.count("render.Start") == 2; }));
    EXPECT_EQ(rig.audio.count("Stop"), 1);
    rig.audio.queue_packet(FakePacket::of({0.25f, 0.25f}, c.next_rate / 100));
    ASSERT_TRUE(
        rig.audio.wait_for([](const FakeAudioSystem& a) { return a.packets_waiting() == 0; }));
    ASSERT_TRUE(
        wait_state(*capture, [&](const State& s) { return s.queue.len() == c.queued_after; }));
    {
      std::lock_guard lock(capture->shared().mutex);
      EXPECT_FALSE(capture->shared().state.error.has_value());
      EXPECT_EQ(capture->shared().state.queue.sample_rate(), c.next_rate);
    }
    capture.reset();
    EXPECT_EQ(rig.audio.alive(), 0);
  }
}

// The note about a missing silent render stream reaches standard error once per
// capture, however many sessions it has.
TEST(WasapiCapture, SaysOnceThatTheSilentRenderStreamIsMissing) {
  StderrCapture err;
  Rig rig;
  rig.audio.fail("render.Initialize", AUDCLNT_E_UNSUPPORTED_FORMAT, ALWAYS);
  auto capture = rig.start();
  ASSERT_TRUE(capture);
  for (int device = 1; device <= 2; ++device) {
    rig.audio.set_default_device(L"device " + std::to_wstring(device));
    rig.clock->advance(1s);
    ASSERT_TRUE(rig.audio.wait_for(
        [&](const FakeAudioSystem& a) { return a.count("Start") == device + 1; }));
  }
  capture.reset();
  const std::string line = "[talvoro] loopback: 無音の再生ストリームを開けない";
  const std::string text = err.text();
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
  EXPECT_EQ(rig.audio.alive(), 0);
}

}  // namespace
}  // namespace talvoro::audio::wasapi
