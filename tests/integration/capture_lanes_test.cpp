// Starts and stops among many calls at once: one device opened however many
// starts arrive together, and a stop that never queues behind the page's reads.
#include <atomic>
#include <future>
#include <thread>

#include "tests/support/capture_fixture.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;

// Replies counted as they arrive, on whichever thread answers.
struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  int answered = 0;
  int failed = 0;
  void add(const platform::Reply& reply) {
    std::lock_guard lock(mutex);
    ++answered;
    if (error_of(reply)) ++failed;
    changed.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex);
    return answered;
  }
  int failures() {
    std::lock_guard lock(mutex);
    return failed;
  }
  bool wait_for(int n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return answered >= n; });
  }
};

class CaptureLanes : public CaptureTest {
 protected:
  void SetUp() override { start_shell(JumpClock::Mode::Frozen); }
  bool invoke_async(const std::string& command, const std::function<void(platform::Reply)>& done) {
    return shell_->backend().invoke_async("main", APP_PAGE, command, platform::Json::object(),
                                          done);
  }
};

TEST_F(CaptureLanes, EightStartsAtOnceOpenOneDeviceAndAllGetItsGeneration) {
  fake_.hang_open(true);  // the first start holds the device open call
  std::vector<std::future<platform::Reply>> starts;
  for (int i = 0; i < 8; ++i)
    starts.push_back(std::async(std::launch::async, [this] { return start(); }));
  ASSERT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.open_attempts >= 1; }));
  // Time for the other seven to reach their own start while the first waits;
  // the counts below do not depend on how many did.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(threads_named("talvoro-loopbac"), 1) << "one capture thread while the first starts";
  fake_.hang_open(false);

  for (auto& reply : starts) {
    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready) << "a start never answered";
    EXPECT_EQ(generation_of(reply.get()), 1u);
  }
  const auto counts = fake_.counts();
  EXPECT_EQ(counts.backends_made, 1) << "one capture thread made a backend";
  EXPECT_EQ(counts.open_attempts, 1);
  EXPECT_EQ(counts.sessions_opened, 1);
  EXPECT_EQ(threads_named("talvoro-loopbac"), 1);
  EXPECT_EQ(threads_named("talvoro-capture"), 1) << "one watchdog";
}

TEST_F(CaptureLanes, EightStartsAtOnceOnADeadDeviceAllGetTheFirstOnesError) {
  fake_.fail_open("既定の出力デバイスが無い: gone", audio::FakeAudio::ALWAYS);
  fake_.hang_open(true);
  std::vector<std::future<platform::Reply>> starts;
  for (int i = 0; i < 8; ++i)
    starts.push_back(std::async(std::launch::async, [this] { return start(); }));
  ASSERT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.open_attempts >= 1; }));
  std::this_thread::sleep_for(200ms);
  fake_.hang_open(false);
  for (auto& reply : starts) {
    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready) << "a start never answered";
    EXPECT_EQ(error_of(reply.get()), CAPTURE_ERROR_TEXT);
  }
  EXPECT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.sessions_alive == 0; }));
  fake_.clear_open_failure();
  EXPECT_EQ(generation_of(start()), 1u) << "a later start opens the device again";
}

// The clock is frozen: no read can reach its deadline, so every read worker
// stays busy and thousands more wait in the queue; only the stop can end them.
// The stop is answered all the same, and then the reads end.
TEST_F(CaptureLanes, AStopIsAnsweredWhileTenThousandReadsAreInFlight) {
  ASSERT_EQ(generation_of(start()), 1u);
  constexpr int READS = 10'000;
  Tally reads;
  for (int i = 0; i < READS; ++i) {
    ASSERT_TRUE(invoke_async("read_meeting_capture", [&reads](platform::Reply r) { reads.add(r); }))
        << "read " << i << " was not dispatched";
  }
  EXPECT_EQ(reads.count(), 0) << "a read answered although the clock never moved";

  const auto asked = std::chrono::steady_clock::now();
  auto stopped = stop();  // fails after the backend's 30 s limit when it queues behind the reads
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(is_json(stopped, nullptr)) << describe(stopped);
  std::cout << "stop answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms with "
            << READS << " reads in flight\n";

  ASSERT_TRUE(reads.wait_for(READS, 60s)) << reads.count() << " of " << READS << " reads answered";
  EXPECT_EQ(reads.failures(), READS) << "every read found the capture stopped or gone";
  EXPECT_FALSE(indicator_on());
}

}  // namespace
}  // namespace talvoro::testing
