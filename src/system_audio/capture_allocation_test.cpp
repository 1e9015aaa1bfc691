// Steady polling must not allocate: the capture thread runs for hours at 100
// passes a second. Every operator new is counted per thread, and a backend that
// delivers 10 ms of stereo per drain notes the capture thread's count at each
// drain.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "src/system_audio/loopback_capture.hpp"

namespace {

thread_local std::uint64_t allocations_here = 0;

}  // namespace

// Kept out of line: inlined, the compiler would pair `new` expressions with the
// free() inside and warn about a mismatch that is not one.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations_here;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace talvoro::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t DRAINS = 160;

struct Record {
  std::array<std::uint64_t, DRAINS> at_drain{};
  std::atomic<std::size_t> drains{0};
};

class CountingSession final : public AudioSession {
 public:
  explicit CountingSession(Record& record) : record_(record), packet_(480 * 2 * 4) {}
  uint32_t channels() const override { return 2; }
  uint32_t rate() const override { return 48000; }
  std::expected<void, std::string> drain(pcm::FrameSink& out) override {
    const std::size_t n = record_.drains.load();
    if (n < DRAINS) {
      record_.at_drain[n] = allocations_here;
      record_.drains.store(n + 1);
    }
    out.append(packet_);
    return {};
  }
  std::expected<bool, std::string> default_device_changed() override { return false; }
  void stop() override {}

 private:
  Record& record_;
  std::vector<std::byte> packet_;
};

class CountingBackend final : public AudioBackend {
 public:
  explicit CountingBackend(Record& record) : record_(record) {}
  std::expected<std::unique_ptr<AudioSession>, std::string> open_default() override {
    return std::make_unique<CountingSession>(record_);
  }

 private:
  Record& record_;
};

TEST(CaptureAllocations, SteadyPollingAllocatesNothing) {
  Record record;
  auto clock = std::make_shared<JumpClock>();
  auto started = LoopbackCapture::start(
      {clock, [&record] { return std::make_unique<CountingBackend>(record); }, {}});
  ASSERT_TRUE(started.has_value());
  auto& capture = **started;

  // A page polling every 20 ms, as the read command would; its allocations are
  // on its own thread and not counted.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) {
      {
        std::lock_guard lock(capture.shared().mutex);
        (void)capture.shared().state.queue.take_encoded();
      }
      clock->sleep_for(20ms);
    }
  });
  // Long enough for device checks too (about one a second of real time).
  while (record.drains.load() < DRAINS) clock->sleep_for(10ms);
  reading = false;
  reader.join();

  // The first passes size the buffers; from then on nothing may be allocated.
  constexpr std::size_t settled = 20;
  EXPECT_GT(record.at_drain[DRAINS - 1], 0u) << "the counter is not counting";
  EXPECT_EQ(record.at_drain[DRAINS - 1] - record.at_drain[settled], 0u)
      << "allocations between drain " << settled << " and drain " << DRAINS - 1;
}

}  // namespace
}  // namespace talvoro::audio
