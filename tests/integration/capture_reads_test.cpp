// When a read answers: enough samples, the deadline, a stop, a device failure.
// The clock is frozen, so a read that waits stays waiting until the test moves it.
#include "tests/support/capture_fixture.hpp"

namespace talvoro::testing {
namespace {

using namespace std::chrono_literals;

class CaptureReads : public CaptureTest {
 protected:
  void SetUp() override { start_shell(JumpClock::Mode::Frozen); }
  // Starts a capture whose first drain delivers `frames` stereo frames and nothing after.
  void start_with_queued(size_t frames) {
    fake_.queue_bytes(frame_bytes(std::vector<float>(frames * 2, 0.25f)));
    ASSERT_EQ(generation_of(start()), 1u);
    ASSERT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.drains >= 1; }));
  }
  static bool still_waiting(std::future<platform::Reply>& reply) {
    return reply.wait_for(50ms) == std::future_status::timeout;
  }
};

TEST_F(CaptureReads, EnoughSamplesAnswerAtOnce) {
  start_with_queued(1920);
  auto reply = read_async();
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready) << "the frozen clock never moved";
  auto chunk = decode(bytes_of(reply.get()).value());
  EXPECT_EQ(chunk.rate, 48000u);
  EXPECT_EQ(chunk.samples.size(), 1920u);
}

TEST_F(CaptureReads, FewerSamplesWaitForTheDeadline) {
  start_with_queued(1919);
  auto reply = read_async();
  EXPECT_TRUE(still_waiting(reply));
  clock_->advance(199ms);
  EXPECT_TRUE(still_waiting(reply));
  clock_->advance(1ms);
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(decode(bytes_of(reply.get()).value()).samples.size(), 1919u);

  // Nothing queued: the header alone, after the deadline.
  auto empty = read_async();
  EXPECT_TRUE(still_waiting(empty));
  clock_->advance(200ms);
  ASSERT_EQ(empty.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(bytes_of(empty.get()), (std::vector<uint8_t>{0x80, 0xBB, 0x00, 0x00}));
}

// The page's own stop: what was captured before it goes to the read that was
// waiting for it, in the chunk format every read answers with.
TEST_F(CaptureReads, AReadWaitingAtAStopGetsWhatWasQueuedForIt) {
  start_with_queued(10);
  auto reply = read_async();
  EXPECT_TRUE(still_waiting(reply));
  EXPECT_TRUE(is_json(stop(), nullptr));
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  auto answer = reply.get();
  ASSERT_TRUE(bytes_of(answer)) << describe(answer);
  auto chunk = decode(*bytes_of(answer));
  EXPECT_EQ(chunk.rate, 48000u);
  EXPECT_EQ(chunk.samples, std::vector<float>(10, 0.25f));
  EXPECT_EQ(error_of(read()), "会議の音声の録音は開始されていません。");
}

TEST_F(CaptureReads, AReadWaitingAtAStopWithNothingQueuedFailsAtOnce) {
  start_with_queued(0);
  auto reply = read_async();
  EXPECT_TRUE(still_waiting(reply));
  EXPECT_TRUE(is_json(stop(), nullptr));
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(error_of(reply.get()), "会議の音声の録音は停止しています。");
  EXPECT_EQ(error_of(read()), "会議の音声の録音は開始されていません。");
}

TEST_F(CaptureReads, DeviceFailureShowsAfterQueuedAudioAndClearsOnRecovery) {
  start_with_queued(0);
  // The next drain delivers 100 frames, then the session fails.
  fake_.set_pattern({0.5f, 0.5f}, 100);
  fake_.fail_next_drain("読み出しに失敗: device gone");
  ::testing::internal::CaptureStderr();
  clock_->advance(10ms);  // the capture thread's poll sleep
  ASSERT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.sessions_alive == 0; }));
  fake_.set_pattern({}, 0);

  auto first = read();
  ASSERT_TRUE(bytes_of(first)) << describe(first);
  EXPECT_EQ(decode(*bytes_of(first)).samples.size(), 100u) << "queued audio is delivered first";
  EXPECT_EQ(error_of(read()), CAPTURE_ERROR_TEXT);
  EXPECT_EQ(error_of(read()), CAPTURE_ERROR_TEXT);
  EXPECT_TRUE(indicator_on()) << "a failing device leaves the capture installed";

  clock_->advance(1s);  // the pause before the next session
  ASSERT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.sessions_opened >= 2; }));
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[talvoro] loopback: 読み出しに失敗: device gone\n"), std::string::npos)
      << err;
  auto recovered = read_async();
  ASSERT_TRUE(advance_until_ready(recovered, 50ms));
  EXPECT_TRUE(bytes_of(recovered.get())) << "the error is cleared once a stream has started again";
}

TEST_F(CaptureReads, AStartThatNeverGetsReadyTimesOutAfterFiveSeconds) {
  fake_.hang_open(true);
  auto reply = std::async(std::launch::async, [this] { return start(); });
  ASSERT_TRUE(fake_.wait_for([](const audio::FakeCounts& c) { return c.open_attempts >= 1; }));
  // Nothing else waits on the clock yet: the first wait is the start's, whose
  // deadline is fixed by then.
  ASSERT_TRUE(eventually([&] { return clock_->waits() > 0; })) << "the start never waited";
  EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout);
  clock_->advance(4999ms);
  EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout);
  clock_->advance(1ms);
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(error_of(reply.get()),
            "PC の音声を取り込む準備に時間がかかっています。もう一度お試しください。");
  EXPECT_FALSE(indicator_on());
  fake_.hang_open(false);
}

}  // namespace
}  // namespace talvoro::testing
