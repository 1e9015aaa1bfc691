// Throughput of the downmix and of the chunk encoding, each against a memcpy of
// the same bytes measured in the same run (the `vs_memcpy` counter is the
// operation's bandwidth as a fraction of memcpy's; 1.0 means as fast as a copy).
// Both sides of the ratio are timed alike, in alternating short rounds of which
// each side's best counts (bench_rounds.hpp).
//
//   mix_frames    the downmix arithmetic on frames already in memory
//   downmix_f32le the whole call: growing the mono array, mixing, consuming
//   downmix_poll  a poll through a byte queue: append the packet bytes, then
//                 downmix_f32le
//   mixer_poll    what the capture thread pays per poll: the packet handed to
//                 its MonoMixer, mixed from where it lies, then the samples cleared
//   take_encoded  two seconds of 48 kHz mono into a fresh chunk
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "src/clock/clock.hpp"
#include "src/pcm/bench_rounds.hpp"
#include "src/pcm/byte_queue.hpp"
#include "src/pcm/downmix.hpp"
#include "src/pcm/mono_mixer.hpp"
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

// A memcpy of `size` bytes between two warm buffers: the baseline of a ratio.
class Copy {
 public:
  explicit Copy(std::size_t size) : from_(size, std::byte{1}), to_(size) {}
  void operator()() {
    std::memcpy(to_.data(), from_.data(), from_.size());
    benchmark::DoNotOptimize(to_.data());
    benchmark::ClobberMemory();
  }

 private:
  std::vector<std::byte> from_;
  std::vector<std::byte> to_;
};

// `timed` is one operation on `bytes` input bytes against a memcpy of as many.
void report(benchmark::State& state, std::size_t bytes, const bench::Timed& timed) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["memcpy_GBps"] = static_cast<double>(bytes) / timed.copy_seconds / 1e9;
  state.counters["vs_memcpy"] = timed.ratio();
}

void BM_mix_frames(benchmark::State& state) {
  const auto channels = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  const auto input = interleaved_noise(frames, channels);
  std::vector<float> mono(frames);
  auto mix = [&] {
    mix_frames_f32le(input, channels, mono);
    benchmark::DoNotOptimize(mono.data());
    benchmark::ClobberMemory();
  };
  for (auto _ : state) mix();
  report(state, input.size(), bench::against_copy(mix, Copy(input.size())));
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
  auto refill = [&] {
    for (auto& queue : queues) queue.append(input);
    mono.clear();
  };
  auto mix = [&] {
    for (auto& queue : queues) downmix_f32le(queue, channels, mono);
    benchmark::DoNotOptimize(mono.data());
    benchmark::ClobberMemory();
  };
  for (auto _ : state) {
    state.PauseTiming();
    refill();
    state.ResumeTiming();
    mix();
  }
  // The baseline copies the whole batch too, so both sides work from the same
  // cache level.
  report(state, input.size() * batch,
         bench::against_copy_prepared(refill, mix, Copy(input.size() * batch)));
}

void BM_downmix_poll(benchmark::State& state) {
  const auto channels = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  const auto input = interleaved_noise(frames, channels);
  ByteQueue bytes;
  MonoSamples mono;
  auto poll = [&] {
    bytes.append(input);
    downmix_f32le(bytes, channels, mono);
    benchmark::DoNotOptimize(mono.data());
    benchmark::ClobberMemory();
    mono.clear();
  };
  for (auto _ : state) poll();
  report(state, input.size(), bench::against_copy(poll, Copy(input.size())));
}

void BM_mixer_poll(benchmark::State& state) {
  const auto channels = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  const auto input = interleaved_noise(frames, channels);
  MonoMixer mixer;
  mixer.reset(channels);
  auto poll = [&] {
    mixer.append(input);
    benchmark::DoNotOptimize(mixer.samples().data());
    benchmark::ClobberMemory();
    mixer.clear_samples();
  };
  for (auto _ : state) poll();
  report(state, input.size(), bench::against_copy(poll, Copy(input.size())));
}

void BM_take_encoded(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  std::vector<float> two_seconds(samples, 0.25f);
  PcmQueue queue;
  // Start the ring part-way so the take copies two pieces, as it usually does.
  queue.push(RATE, std::vector<float>(samples / 3, 0.5f));
  auto& clock = *steady_clock();
  auto refill = [&] { queue.push(RATE, two_seconds); };
  auto take = [&] {
    auto chunk = queue.take_encoded();
    benchmark::DoNotOptimize(chunk.data());
    chunk = {};
  };
  for (auto _ : state) {
    refill();
    const auto begin = clock.now();
    take();
    state.SetIterationTime(std::chrono::duration<double>(clock.now() - begin).count());
  }
  report(state, 4 + samples * 4, bench::against_copy_prepared(refill, take, Copy(4 + samples * 4)));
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
// Channel counts without a path of their own (the gathered one): 3 and 5.
BENCHMARK(BM_mix_frames)->ArgNames({"channels", "frames"})->Args({3, 480})->Args({5, 480});
BENCHMARK(BM_downmix_f32le)->Apply(downmix_args);
BENCHMARK(BM_downmix_poll)->Apply(downmix_args);
BENCHMARK(BM_mixer_poll)->Apply(downmix_args);
BENCHMARK(BM_memcpy)->ArgName("bytes")->Arg(480 * 8)->Arg(48000 * 8)->Arg(480 * 24)->Arg(48000 *
                                                                                         24);
BENCHMARK(BM_take_encoded)->ArgName("samples")->Arg(2 * RATE)->UseManualTime();
BENCHMARK(BM_memcpy)->ArgName("bytes")->Arg(4 + 2 * RATE * 4);

}  // namespace
}  // namespace talvoro::pcm

BENCHMARK_MAIN();
