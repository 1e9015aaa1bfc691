#include "src/pcm/pcm_queue.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <deque>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace talvoro::pcm {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<unsigned> values) {
  std::vector<std::uint8_t> out;
  for (unsigned v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

std::vector<float> ramp(std::size_t count, float start = 0.0f) {
  std::vector<float> out(count);
  std::iota(out.begin(), out.end(), start);
  return out;
}

// Reads a chunk back the way the page does: u32 LE rate, then f32 LE samples.
struct Decoded {
  std::uint32_t rate = 0;
  std::vector<std::uint32_t> sample_bits;
};

Decoded decode(const std::vector<std::uint8_t>& chunk) {
  auto u32_at = [&](std::size_t at) {
    return std::uint32_t{chunk[at]} | std::uint32_t{chunk[at + 1]} << 8 |
           std::uint32_t{chunk[at + 2]} << 16 | std::uint32_t{chunk[at + 3]} << 24;
  };
  Decoded out;
  EXPECT_GE(chunk.size(), 4u);
  EXPECT_EQ(chunk.size() % 4, 0u);
  out.rate = u32_at(0);
  for (std::size_t at = 4; at + 4 <= chunk.size(); at += 4) out.sample_bits.push_back(u32_at(at));
  return out;
}

std::vector<std::uint32_t> bits_of(const std::vector<float>& samples) {
  std::vector<std::uint32_t> out;
  for (float s : samples) out.push_back(std::bit_cast<std::uint32_t>(s));
  return out;
}

TEST(PcmQueue, HeaderOnlyChunks) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> push_rates;  // one sample pushed at each, then one take
    std::vector<std::uint8_t> second_take;
  };
  const Case cases[] = {
      {"never pushed", {}, bytes({0x00, 0x00, 0x00, 0x00})},
      {"48 kHz", {48000, 48000}, bytes({0x80, 0xBB, 0x00, 0x00})},
      {"switched to 44.1 kHz", {48000, 44100}, bytes({0x44, 0xAC, 0x00, 0x00})},
      {"rate 0 after 48 kHz", {48000, 0}, bytes({0x00, 0x00, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    PcmQueue queue;
    for (auto rate : c.push_rates) queue.push(rate, std::vector<float>{0.5f});
    (void)queue.take_encoded();
    EXPECT_EQ(queue.take_encoded(), c.second_take) << c.what;
    EXPECT_EQ(queue.len(), 0u) << c.what;
  }
}

TEST(PcmQueue, ChunkCarriesTheSamplesBitForBit) {
  const float nan_with_payload = std::bit_cast<float>(0x7FC01234u);
  const std::vector<float> samples = {0.25f,
                                      -0.0f,
                                      1.5f,
                                      -7.0f,
                                      std::numeric_limits<float>::denorm_min(),
                                      std::numeric_limits<float>::infinity(),
                                      nan_with_payload};
  PcmQueue queue;
  queue.push(48000, samples);
  auto chunk = queue.take_encoded();
  ASSERT_EQ(chunk.size(), 4 + 4 * samples.size());
  EXPECT_EQ(std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + 8),
            bytes({0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3E}));
  EXPECT_EQ(decode(chunk).sample_bits, bits_of(samples));
}

TEST(PcmQueue, BoundKeepsTheNewestTwoSeconds) {
  struct Case {
    const char* what;
    std::uint32_t rate;
    std::vector<std::size_t> push_sizes;
  };
  const Case cases[] = {
      {"one push of 2r + k", 48000, {96000 + 123}},
      {"many pushes past the bound", 48000, {480, 96000, 480, 480}},
      {"exactly 2r", 10, {20}},
      {"tiny rate, ring wraps repeatedly", 3, {4, 5, 1, 2, 6, 7}},
  };
  for (const auto& c : cases) {
    PcmQueue queue;
    std::vector<float> all;
    for (auto size : c.push_sizes) {
      auto part = ramp(size, static_cast<float>(all.size()));
      all.insert(all.end(), part.begin(), part.end());
      queue.push(c.rate, part);
    }
    const std::size_t limit = 2 * std::size_t{c.rate};
    const std::size_t kept = std::min(all.size(), limit);
    EXPECT_EQ(queue.len(), kept) << c.what;
    EXPECT_EQ(queue.dropped(), all.size() - kept) << c.what;
    auto decoded = decode(queue.take_encoded());
    EXPECT_EQ(decoded.rate, c.rate) << c.what;
    EXPECT_EQ(decoded.sample_bits, bits_of({all.end() - kept, all.end()})) << c.what;
  }
}

TEST(PcmQueue, AnotherRateKeepsOnlyTheNewSamples) {
  PcmQueue queue;
  queue.push(48000, ramp(100));
  queue.push(44100, ramp(3, 500.0f));
  auto decoded = decode(queue.take_encoded());
  EXPECT_EQ(decoded.rate, 44100u);
  EXPECT_EQ(decoded.sample_bits, bits_of({500.0f, 501.0f, 502.0f}));
}

TEST(PcmQueue, RateZeroLeavesTheQueueEmpty) {
  PcmQueue queue;
  queue.push(48000, ramp(10));
  queue.push(0, ramp(10));
  EXPECT_EQ(queue.len(), 0u);
  EXPECT_EQ(queue.sample_rate(), 0u);
  EXPECT_EQ(queue.take_encoded(), bytes({0, 0, 0, 0}));
}

// Random pushes (mostly at one rate, sometimes another) and takes against a
// std::deque: covers growth while wrapped, dropping across the wrap point and
// takes of a wrapped ring.
TEST(PcmQueue, BehavesLikeABoundedDeque) {
  std::mt19937 random(11);
  PcmQueue queue;
  std::deque<float> model;
  std::uint32_t model_rate = 0;
  float next = 0.0f;
  for (int step = 0; step < 3000; ++step) {
    if (random() % 5 == 0) {
      auto decoded = decode(queue.take_encoded());
      ASSERT_EQ(decoded.rate, model_rate);
      ASSERT_EQ(decoded.sample_bits, bits_of({model.begin(), model.end()})) << "step " << step;
      model.clear();
      continue;
    }
    const std::uint32_t rate = random() % 20 == 0 ? 100 + random() % 3 : 1000;
    auto part = ramp(random() % 900, next);
    next += static_cast<float>(part.size());
    queue.push(rate, part);
    if (rate != model_rate) model.clear();
    model_rate = rate;
    model.insert(model.end(), part.begin(), part.end());
    while (model.size() > 2 * std::size_t{rate}) model.pop_front();
    ASSERT_EQ(queue.len(), model.size()) << "step " << step;
  }
}

}  // namespace
}  // namespace talvoro::pcm
