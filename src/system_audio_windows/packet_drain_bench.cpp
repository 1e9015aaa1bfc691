// What one 10 ms poll of a 48 kHz stereo loopback stream costs the capture
// thread: draining its one packet into the byte queue and mixing it down to
// mono, against a memcpy of the packet's bytes measured in the same run.
//
//   drain_downmix  one packet through drain_packets (a fake capture client
//                  that hands out a prepared packet) and downmix_f32le
//   memcpy         the packet's 3,840 bytes copied between two warm buffers
//
// The counter `vs_memcpy` is the time of a memcpy as a fraction of the time of
// the operation (1.0: as fast as a copy of the packet).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "src/pcm/byte_queue.hpp"
#include "src/pcm/downmix.hpp"
#include "src/system_audio_windows/packet_drain.hpp"

namespace talvoro::audio::wasapi {
namespace {

constexpr std::uint32_t CHANNELS = 2;
constexpr std::uint32_t FRAMES = 480;  // 10 ms at 48 kHz
constexpr std::size_t PACKET_BYTES = std::size_t{FRAMES} * CHANNELS * 4;

// A capture client with one packet waiting after each `arm`.
class OnePacket final : public PacketSource {
 public:
  OnePacket() : bytes_(PACKET_BYTES) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (std::size_t i = 0; i < PACKET_BYTES; i += 4) {
      const float value = sample(random);
      std::memcpy(bytes_.data() + i, &value, 4);
    }
  }
  void arm() { waiting_ = true; }

  ComResult next_packet_size(std::uint32_t& frames) override {
    frames = waiting_ ? FRAMES : 0;
    return 0;
  }
  ComResult get_buffer(CapturePacket& packet) override {
    packet = {bytes_.data(), FRAMES, false};
    return 0;
  }
  ComResult release_buffer(std::uint32_t) override {
    waiting_ = false;
    return 0;
  }

 private:
  std::vector<std::byte> bytes_;
  bool waiting_ = false;
};

double seconds_per_memcpy() {
  std::vector<std::byte> from(PACKET_BYTES, std::byte{1});
  std::vector<std::byte> to(PACKET_BYTES);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    std::size_t copies = 0;
    const auto begin = std::chrono::steady_clock::now();
    auto now = begin;
    do {
      for (int i = 0; i < 64; ++i, ++copies) {
        std::memcpy(to.data(), from.data(), PACKET_BYTES);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
      }
      now = std::chrono::steady_clock::now();
    } while (now - begin < std::chrono::milliseconds(20));
    best = std::min(best, std::chrono::duration<double>(now - begin).count() / copies);
  }
  return best;
}

void BM_drain_downmix(benchmark::State& state) {
  OnePacket source;
  pcm::ByteQueue bytes;
  pcm::MonoSamples mono;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    source.arm();
    auto drained = drain_packets(source, CHANNELS * 4, bytes);
    benchmark::DoNotOptimize(drained);
    pcm::downmix_f32le(bytes, CHANNELS, mono);
    benchmark::DoNotOptimize(mono.data());
    benchmark::ClobberMemory();
    mono.clear();
  }
  const double per_packet =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
      static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKET_BYTES));
  state.counters["ns_per_packet"] = per_packet * 1e9;
  state.counters["vs_memcpy"] = seconds_per_memcpy() / per_packet;
}

void BM_memcpy(benchmark::State& state) {
  std::vector<std::byte> from(PACKET_BYTES, std::byte{1});
  std::vector<std::byte> to(PACKET_BYTES);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), PACKET_BYTES);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKET_BYTES));
}

BENCHMARK(BM_drain_downmix);
BENCHMARK(BM_memcpy);

}  // namespace
}  // namespace talvoro::audio::wasapi

BENCHMARK_MAIN();
