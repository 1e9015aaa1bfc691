// What one 10 ms poll of a 48 kHz stereo loopback stream costs the capture
// thread: draining its one packet and mixing it down to mono, against a memcpy
// of the packet's bytes measured in the same run.
//
//   drain_downmix        one packet through drain_packets (a fake capture
//                        client that hands out a prepared packet) into the
//                        capture thread's MonoMixer, which mixes it from the
//                        device's buffer
//   drain_queue_downmix  the same packet copied into a byte queue first, then
//                        downmix_f32le (the path without the mixer)
//   memcpy               the packet's 3,840 bytes copied between two warm buffers
//
// The counter `vs_memcpy` is the time of a memcpy as a fraction of the time of
// the operation (1.0: as fast as a copy of the packet). Both are timed alike, in
// alternating short rounds of which each side's best counts (bench_rounds.hpp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "src/pcm/bench_rounds.hpp"
#include "src/pcm/byte_queue.hpp"
#include "src/pcm/downmix.hpp"
#include "src/pcm/mono_mixer.hpp"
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

template <typename Poll>
void run_and_report(benchmark::State& state, Poll&& poll) {
  for (auto _ : state) poll();
  std::vector<std::byte> from(PACKET_BYTES, std::byte{1});
  std::vector<std::byte> to(PACKET_BYTES);
  const auto timed = pcm::bench::against_copy(poll, [&] {
    std::memcpy(to.data(), from.data(), PACKET_BYTES);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PACKET_BYTES));
  state.counters["ns_per_packet"] = timed.op_seconds * 1e9;
  state.counters["vs_memcpy"] = timed.ratio();
}

void BM_drain_downmix(benchmark::State& state) {
  OnePacket source;
  pcm::MonoMixer mixer;
  mixer.reset(CHANNELS);
  run_and_report(state, [&] {
    source.arm();
    auto drained = drain_packets(source, CHANNELS * 4, mixer);
    benchmark::DoNotOptimize(drained);
    benchmark::DoNotOptimize(mixer.samples().data());
    benchmark::ClobberMemory();
    mixer.clear_samples();
  });
}

void BM_drain_queue_downmix(benchmark::State& state) {
  OnePacket source;
  pcm::ByteQueue bytes;
  pcm::MonoSamples mono;
  run_and_report(state, [&] {
    source.arm();
    auto drained = drain_packets(source, CHANNELS * 4, bytes);
    benchmark::DoNotOptimize(drained);
    pcm::downmix_f32le(bytes, CHANNELS, mono);
    benchmark::DoNotOptimize(mono.data());
    benchmark::ClobberMemory();
    mono.clear();
  });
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
BENCHMARK(BM_drain_queue_downmix);
BENCHMARK(BM_memcpy);

}  // namespace
}  // namespace talvoro::audio::wasapi

BENCHMARK_MAIN();
