// Throughput of the downmix and of the chunk encoding, each against a memcpy of
// the same bytes measured in the same run (the `vs_memcpy` counter is the
// operation's bandwidth as a fraction of memcpy's; 1.0 means as fast as a copy).
//
//   mix_frames    the downmix arithmetic on frames already in memory
//   downmix_f32le the whole call: growing the mono array, mixing, consuming
//   downmix_poll  what the capture thread pays per poll: append the packet bytes
//                 to its byte queue, then downmix_f32le
//   take_encoded  two seconds of 48 kHz mono into a fresh chunk
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "src/clock/clock.hpp"
#include "src/pcm/byte_queue.hpp"
#include "src/pcm/downmix.hpp"
#include "src/pcm/pcm_queue.hpp"

namespace talvoro::pcm {
namespace {

constexpr std::size_t RATE = 48000;

std::vector<std::byte> interleaved_noise(std::size_t frames, std::size_t channels) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<std::byte> out(frames * channels * 4);
  for (std::size_t i = 0; i < frames * channels; ++i) {
    float value = sample(random);
    std::memcpy(out.data() + 4 * i, &value, 4);
  }
  return out;
}

// Seconds per memcpy of `size` bytes between two warm buffers: the best of a few
// rounds of about 20 ms each, so a stray interruption does not count.
double memcpy_seconds(std::size_t size) {
  std::vector<std::byte> from(size, std::byte{1});
  std::vector<std::byte> to(size);
  auto& clock = *steady_clock();
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    std::size_t copies = 0;
    const auto begin = clock.now();
    auto now = begin;
    do {
      for (int i = 0; i < 16; ++i, ++copies) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
      }
      now = clock.now();
    } while (now - begin < std::chrono::milliseconds(20));
    best = std::min(best, std::chrono::duration<double>(now - begin).count() / copies);
  }
  return best;
}

// `copy_size` is the size of one memcpy in the baseline (one operation's input);
// an iteration may hold several operations.
void report(benchmark::State& state, std::size_t bytes_per_iteration, double iteration_seconds,
            std::size_t copy_size = 0) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
  if (copy_size == 0) copy_size = bytes_per_iteration;
  const double copy_rate = static_cast<double>(copy_size) / memcpy_seconds(copy_size);
  const double op_rate = static_cast<double>(bytes_per_iteration) / iteration_seconds;
  state.counters["memcpy_GBps"] = copy_rate / 1e9;
  state.counters["vs_memcpy"] = op_rate / copy_rate;
}

// Elapsed seconds per iteration of the loop that just ran, timed beside the
// library's own timer so the ratio uses the same interval.
class LoopTimer {
 public:
  LoopTimer() : begin_(steady_clock()->now()) {}
  double per_iteration(const benchmark::State& state) const {
    auto elapsed = std::chrono::duration<double>(steady_clock()->now() - begin_).count();
    return elapsed / static_cast<double>(state.iterations());
  }

 private:
  Clock::time_point begin_;
};

void BM_mix_frames(benchmark::State& state) {
  const auto channels = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  const auto input = interleaved_noise(frames, channels);
  std::vector<float> mono(frames);
  LoopTimer timer;
  for (auto _ : state) {
    mix_frames_f32le(input, channels, mono);
    benchmark::DoNotOptimize(mono.data());
    benchmark::ClobberMemory();
  }
  report(state, input.size(), timer.per_iteration(state));
}

// downmix_f32le alone: a batch of byte queues is refilled outside the timed part,
// and the batch keeps that pause rare next to a 10 ms downmix.
void BM_downmix_f32le(benchmark::State& state) {
  const auto channels = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  const auto input = interleaved_noise(frames, channels);
  const std::size_t batch = std::max<std::size_t>(1, (256 << 10) / input.size());
  std::vector<ByteQueue> queues(batch);
  MonoSamples mono;
  mono.reserve(frames * batch);
  LoopTimer timer;
  double paused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto pause_begin = steady_clock()->now();
    for (auto& queue : queues) queue.append(input);
    mono.clear();
    paused += std::chrono::duration<double>(steady_clock()->now() - pause_begin).count();
    state.ResumeTiming();
    for (auto& queue : queues) downmix_f32le(queue, channels, mono);
    benchmark::DoNotOptimize(mono.data());
    benchmark::ClobberMemory();
  }
  const double per_iteration =
      timer.per_iteration(state) - paused / static_cast<double>(state.iterations());
  // The baseline copies the whole batch too, so both sides work from the same
  // cache level.
  report(state, input.size() * batch, per_iteration);
}

void BM_downmix_poll(benchmark::State& state) {
  const auto channels = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  const auto input = interleaved_noise(frames, channels);
  ByteQueue bytes;
  MonoSamples mono;
  LoopTimer timer;
  for (auto _ : state) {
    bytes.append(input);
    downmix_f32le(bytes, channels, mono);
    benchmark::DoNotOptimize(mono.data());
    benchmark::ClobberMemory();
    mono.clear();
  }
  report(state, input.size(), timer.per_iteration(state));
}

void BM_take_encoded(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  std::vector<float> two_seconds(samples, 0.25f);
  PcmQueue queue;
  // Start the ring part-way so the take copies two pieces, as it usually does.
  queue.push(RATE, std::vector<float>(samples / 3, 0.5f));
  auto& clock = *steady_clock();
  double timed = 0;
  for (auto _ : state) {
    queue.push(RATE, two_seconds);
    const auto begin = clock.now();
    auto chunk = queue.take_encoded();
    benchmark::DoNotOptimize(chunk.data());
    chunk = {};
    const auto seconds = std::chrono::duration<double>(clock.now() - begin).count();
    state.SetIterationTime(seconds);
    timed += seconds;
  }
  report(state, 4 + samples * 4, timed / static_cast<double>(state.iterations()));
}

void BM_memcpy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::byte> from(size, std::byte{1});
  std::vector<std::byte> to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// 10 ms and 1 s at 48 kHz, stereo and 5.1; each followed by a copy of its bytes.
void downmix_args(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"channels", "frames"});
  for (long channels : {2, 6}) {
    for (long frames : {480, 48000}) bench->Args({channels, frames});
  }
}

BENCHMARK(BM_mix_frames)->Apply(downmix_args);
BENCHMARK(BM_downmix_f32le)->Apply(downmix_args);
BENCHMARK(BM_downmix_poll)->Apply(downmix_args);
BENCHMARK(BM_memcpy)->ArgName("bytes")->Arg(480 * 8)->Arg(48000 * 8)->Arg(480 * 24)->Arg(48000 *
                                                                                         24);
BENCHMARK(BM_take_encoded)->ArgName("samples")->Arg(2 * RATE)->UseManualTime();
BENCHMARK(BM_memcpy)->ArgName("bytes")->Arg(4 + 2 * RATE * 4);

}  // namespace
}  // namespace talvoro::pcm

BENCHMARK_MAIN();
