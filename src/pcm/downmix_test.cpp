#include "src/pcm/downmix.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace talvoro::pcm {
namespace {

void append_floats(ByteQueue& queue, const std::vector<float>& samples) {
  for (float sample : samples) {
    auto bits = std::bit_cast<std::uint32_t>(sample);
    const std::byte le[4] = {std::byte(bits), std::byte(bits >> 8), std::byte(bits >> 16),
                             std::byte(bits >> 24)};
    queue.append(le);
  }
}

std::uint32_t bits_of(float value) {
  return std::bit_cast<std::uint32_t>(value);
}

struct MeanCase {
  const char* what;
  std::size_t channels;
  std::vector<float> frame;
  std::uint32_t expected_bits;
};

// One frame in, one sample out, compared bit for bit.
TEST(Downmix, MeanOfOneFrame) {
  const float inf = std::numeric_limits<float>::infinity();
  const MeanCase cases[] = {
      {"stereo mean", 2, {1.0f, -0.5f}, 0x3E800000},  // 0.25: bytes 00 00 80 3E
      {"not clamped", 2, {1.5f, 1.5f}, bits_of(1.5f)},
      {"not clamped, negative", 2, {-3.0f, -1.0f}, bits_of(-2.0f)},
      {"all negative zeros stay negative", 2, {-0.0f, -0.0f}, 0x80000000},
      {"negative and positive zero give positive", 2, {-0.0f, 0.0f}, 0x00000000},
      {"positive and negative zero give positive", 2, {0.0f, -0.0f}, 0x00000000},
      {"mono negative zero", 1, {-0.0f}, 0x80000000},
      {"mono passes through", 1, {0.7f}, bits_of(0.7f)},
      {"six channels", 6, {0.5f, 0.25f, -1.0f, 2.0f, 0.0f, 0.25f}, bits_of(2.0f / 6.0f)},
      {"six negative zeros", 6, {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f}, 0x80000000},
      // Added in channel order: (1e8 + 1) rounds back to 1e8, so the sum is 0.
      // Any reordering (pairwise, vector lanes) would give 1 / 3 instead.
      {"channels added in order", 3, {1e8f, 1.0f, -1e8f}, 0x00000000},
      // x / 3.0f differs from x * (1.0f / 3) for this x: a true division is used.
      {"divided, not multiplied by a reciprocal", 3, {0x1.c3e49cp-1f, 0.0f, 0.0f}, 0x3E96A189},
      {"infinity", 2, {inf, 1.0f}, bits_of(inf)},
      {"twenty channels", 20, std::vector<float>(20, 0.5f), bits_of(0.5f)},
  };
  for (const auto& c : cases) {
    ByteQueue bytes;
    append_floats(bytes, c.frame);
    std::vector<float> mono;
    downmix_f32le(bytes, c.channels, mono);
    ASSERT_EQ(mono.size(), 1u) << c.what;
    EXPECT_EQ(bits_of(mono[0]), c.expected_bits) << c.what;
    EXPECT_EQ(bytes.size(), 0u) << c.what;
  }
}

struct SplitCase {
  const char* what;
  std::size_t channels;
  std::size_t bytes_in;
  std::size_t samples_out;
  std::size_t bytes_left;
};

TEST(Downmix, KeepsThePartialFrame) {
  const SplitCase cases[] = {
      {"two stereo frames and a half", 2, 20, 2, 4},
      {"less than a frame", 6, 23, 0, 23},
      {"exact frames", 6, 48, 2, 0},
      {"odd byte count", 2, 19, 2, 3},
      {"empty", 2, 0, 0, 0},
      // 4 x channels would wrap around; no frame fits, nothing is lost.
      {"absurd channel count", std::numeric_limits<std::size_t>::max() / 2, 64, 0, 64},
  };
  for (const auto& c : cases) {
    ByteQueue bytes;
    bytes.append_zeros(c.bytes_in);
    std::vector<float> mono;
    downmix_f32le(bytes, c.channels, mono);
    EXPECT_EQ(mono.size(), c.samples_out) << c.what;
    EXPECT_EQ(bytes.size(), c.bytes_left) << c.what;
  }
}

TEST(Downmix, PartialFrameIsCompletedByTheNextPoll) {
  ByteQueue bytes;
  append_floats(bytes, {1.0f, 3.0f, 5.0f, 7.0f, 0.5f});  // 20 bytes: 2 frames + 4 bytes
  std::vector<float> mono;
  downmix_f32le(bytes, 2, mono);
  EXPECT_EQ(mono, (std::vector<float>{2.0f, 6.0f}));
  EXPECT_EQ(bytes.size(), 4u);

  append_floats(bytes, {1.5f});
  downmix_f32le(bytes, 2, mono);
  EXPECT_EQ(mono, (std::vector<float>{2.0f, 6.0f, 1.0f}));  // (0.5 + 1.5) / 2
  EXPECT_EQ(bytes.size(), 0u);
}

TEST(Downmix, ZeroChannelsDiscardsTheBytesAndAppendsNothing) {
  ByteQueue bytes;
  append_floats(bytes, {1.0f, 2.0f, 3.0f});
  std::vector<float> mono{9.0f};
  downmix_f32le(bytes, 0, mono);
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_EQ(mono, std::vector<float>{9.0f});
}

// The specialised channel layouts must agree with the plain definition, for
// frame counts that exercise the vector body and its remainder.
TEST(Downmix, EveryChannelCountMatchesThePlainMean) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> sample(-2.0f, 2.0f);
  for (std::size_t channels = 1; channels <= 9; ++channels) {
    for (std::size_t frames : {1u, 7u, 64u, 1001u}) {
      std::vector<float> interleaved(frames * channels);
      for (float& value : interleaved) value = sample(random);
      ByteQueue bytes;
      append_floats(bytes, interleaved);
      std::vector<float> mono{42.0f};  // appended to, not replaced
      downmix_f32le(bytes, channels, mono);
      ASSERT_EQ(mono.size(), frames + 1);
      EXPECT_EQ(mono[0], 42.0f);
      for (std::size_t f = 0; f < frames; ++f) {
        float sum = -0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
        const float expected = sum / static_cast<float>(channels);
        ASSERT_EQ(bits_of(mono[f + 1]), bits_of(expected))
            << channels << " channels, frame " << f << " of " << frames;
      }
    }
  }
}

}  // namespace
}  // namespace talvoro::pcm
