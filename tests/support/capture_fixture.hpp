// A shell with a scripted audio device and a clock the test moves, for the
// capture tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "src/lib/capture_watchdog.hpp"
#include "src/lib/page_load_stop.hpp"
#include "src/system_audio/testing/fake_audio.hpp"
#include "tests/support/shell.hpp"

namespace talvoro::testing {

inline constexpr const char* CAPTURE_ERROR_TEXT =
    "PC "
    "の音声を取り込めません。スピーカーやヘッドホンなどの出力デバイスが有効になっているか確認してく"
    "ださい。";

// A JumpClock that counts the waits made on it: a test that moves a frozen
// clock past a deadline first waits until the deadline is fixed, that is until
// its holder waits.
class CountingClock final : public Clock {
 public:
  explicit CountingClock(JumpClock::Mode mode) : inner_(mode) {}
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
  JumpClock inner_;
  std::atomic<int> waits_{0};
};

class CaptureTest : public ::testing::Test {
 protected:
  void start_shell(JumpClock::Mode mode = JumpClock::Mode::Running,
                   audio::ThreadSpawner spawn_thread = {}) {
    reset_process_flags();
    clock_ = std::make_shared<CountingClock>(mode);
    shell_ =
        Shell::start(std::make_shared<platform::headless::System>(),
                     {.clock = clock_, .audio = fake_.factory(), .spawn_thread = spawn_thread});
    ASSERT_TRUE(shell_->running());
  }
  void SetUp() override { start_shell(); }
  // Every capture stopped and every watchdog ended: nothing outlives the test.
  void TearDown() override {
    if (shell_ && shell_->running()) (void)stop();
    if (clock_) clock_->advance(std::chrono::seconds(2));
    EXPECT_TRUE(eventually([] { return capture_watchdogs_running() == 0; }))
        << capture_watchdogs_running() << " watchdogs still running";
    if (shell_ && shell_->running()) shell_->quit();
    shell_.reset();
  }

  platform::Reply start() { return shell_->invoke("start_meeting_capture"); }
  platform::Reply read() { return shell_->invoke("read_meeting_capture"); }
  platform::Reply stop(platform::Json args = platform::Json::object()) {
    return shell_->invoke("stop_meeting_capture", std::move(args));
  }
  std::future<platform::Reply> read_async() {
    return std::async(std::launch::async, [this] { return read(); });
  }
  uint64_t generation_of(const platform::Reply& reply) {
    auto json = json_of(reply);
    EXPECT_TRUE(json) << describe(reply);
    return json ? json->at("generation").get<uint64_t>() : 0;
  }
  // Moves the clock on in steps until `reply` is ready (a read started on another
  // thread may take its deadline only after the first step).
  bool advance_until_ready(std::future<platform::Reply>& reply, Clock::duration step) {
    for (int i = 0; i < 200; ++i) {
      if (reply.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return true;
      clock_->advance(step);
    }
    return reply.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }
  std::string title() { return shell_->main_window().title; }
  bool indicator_on() { return title() != "TAL:VORO"; }
  // Waits (real time) until `done` holds.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  audio::FakeAudio fake_;
  std::shared_ptr<CountingClock> clock_;
  std::unique_ptr<Shell> shell_;
};

// Header and samples of a chunk.
struct Chunk {
  uint32_t rate = 0;
  std::vector<float> samples;
};

inline Chunk decode(const std::vector<uint8_t>& bytes) {
  Chunk chunk;
  EXPECT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.size() % 4, 0u);
  if (bytes.size() < 4) return chunk;
  chunk.rate = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  chunk.samples.resize((bytes.size() - 4) / 4);
  if (!chunk.samples.empty()) {
    std::memcpy(chunk.samples.data(), bytes.data() + 4, chunk.samples.size() * 4);
  }
  return chunk;
}

inline std::vector<std::byte> frame_bytes(const std::vector<float>& interleaved) {
  std::vector<std::byte> bytes(interleaved.size() * 4);
  if (!bytes.empty()) std::memcpy(bytes.data(), interleaved.data(), bytes.size());
  return bytes;
}

}  // namespace talvoro::testing
