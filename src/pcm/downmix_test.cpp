#include "src/pcm/downmix.hpp"

#include "src/pcm/mono_mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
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

// A new stream's first frame owes nothing to the bytes of the one before, and a
// stream without channels mixes nothing.
TEST(Downmix, MixerResetStartsAFreshStream) {
  MonoMixer mixer;
  std::vector<std::byte> frame(8);
  const float left = 1.0f, right = -0.5f;
  std::memcpy(frame.data(), &left, 4);
  std::memcpy(frame.data() + 4, &right, 4);

  mixer.append(frame);  // never reset: no channels yet
  EXPECT_TRUE(mixer.samples().empty());
  mixer.reset(2);
  mixer.append(std::span(frame).first(6));
  mixer.reset(2);
  EXPECT_EQ(mixer.partial_bytes(), 0u);
  mixer.append(frame);
  ASSERT_EQ(mixer.samples().size(), 1u);
  EXPECT_EQ(bits_of(mixer.samples()[0]), 0x3E800000u);  // 0.25

  mixer.reset(0);
  mixer.append(frame);
  mixer.append_zeros(100);
  EXPECT_TRUE(mixer.samples().empty());
  EXPECT_EQ(mixer.partial_bytes(), 0u);
}

// The reference: each frame's channels added in order into -0.0, divided by the
// channel count as a float, one frame at a time.
std::vector<std::uint32_t> scalar_mean_bits(const std::vector<float>& interleaved,
                                            std::size_t channels) {
  std::vector<std::uint32_t> out;
  for (std::size_t f = 0; f + channels <= interleaved.size(); f += channels) {
    float sum = -0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f + c];
    out.push_back(bits_of(sum / static_cast<float>(channels)));
  }
  return out;
}

// Whether bits are a NaN. Which input's payload a sum of two NaNs carries depends
// on the operand order the compiler picks for `a + b` (the reference's own -O0 and
// -O2 builds differ), so NaN results are compared as NaN only.
bool is_nan_bits(std::uint32_t bits) {
  return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
}

// Audio-like values mixed with the ones that show a changed order of operations or a
// reciprocal: values far apart in magnitude, signed zeros, infinities (whose sums
// give NaN), subnormals and quiet NaNs with payloads.
float random_sample(std::mt19937& random) {
  std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
  switch (random() % 10) {
    case 0:
      return -0.0f;
    case 1:
      return std::bit_cast<float>(
          static_cast<std::uint32_t>(0x7FC00000u | (random() & 0x803FFFFFu)));
    case 2:
      return std::bit_cast<float>(
          static_cast<std::uint32_t>(random() & 0x807FFFFFu));  // subnormal or zero
    case 3:
      return random() % 2 ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
    case 4:
      return audio(random) * 1e8f;
    default:
      return audio(random);
  }
}

// Compares mixed samples with the reference bit for bit (NaN as NaN).
void expect_reference(std::span<const float> mono, const std::vector<float>& interleaved,
                      std::size_t channels, const char* path) {
  const auto expected = scalar_mean_bits(interleaved, channels);
  ASSERT_EQ(mono.size(), expected.size()) << path << ", " << channels << " channels";
  for (std::size_t f = 0; f < expected.size(); ++f) {
    const std::uint32_t got = bits_of(mono[f]);
    if (is_nan_bits(got) && is_nan_bits(expected[f])) continue;
    ASSERT_EQ(got, expected[f]) << std::hex << path << ", " << channels << " channels, frame " << f
                                << ", first sample " << bits_of(interleaved[f * channels]);
  }
}

// Random streams cut into packets of random byte lengths (frames split across
// packets, the queue's front at every alignment), downmixed packet by packet,
// through a byte queue and through the capture thread's mixer: every sample
// must equal the reference bit for bit.
TEST(Downmix, MatchesTheScalarMeanOnRandomPackets) {
  std::mt19937 random(3);
  for (std::size_t channels = 1; channels <= 10; ++channels) {
    for (int stream = 0; stream < 20; ++stream) {
      std::vector<float> interleaved(channels * (random() % 1200));
      for (float& value : interleaved) value = random_sample(random);
      std::vector<std::byte> stream_bytes(interleaved.size() * 4);
      std::memcpy(stream_bytes.data(), interleaved.data(), stream_bytes.size());

      // The capture thread's buffer, which grows without zeroing, and a plain vector.
      ByteQueue bytes;
      ByteQueue same_bytes;
      std::vector<float> mono{42.0f};  // appended to, not replaced
      MonoSamples uninitialised_mono{42.0f};
      MonoMixer mixer;
      mixer.reset(channels);
      for (std::size_t at = 0; at < stream_bytes.size();) {
        const std::size_t packet =
            std::min<std::size_t>(1 + random() % 700, stream_bytes.size() - at);
        bytes.append(std::span(stream_bytes).subspan(at, packet));
        same_bytes.append(std::span(stream_bytes).subspan(at, packet));
        downmix_f32le(bytes, channels, mono);
        downmix_f32le(same_bytes, channels, uninitialised_mono);
        mixer.append(std::span(stream_bytes).subspan(at, packet));
        at += packet;
      }
      EXPECT_EQ(bytes.size(), 0u);
      EXPECT_EQ(mixer.partial_bytes(), 0u);
      expect_reference(mixer.samples(), interleaved, channels, "mixer");
      ASSERT_EQ(uninitialised_mono.size(), mono.size());
      EXPECT_EQ(std::memcmp(uninitialised_mono.data(), mono.data(), mono.size() * sizeof(float)),
                0);
      ASSERT_EQ(bits_of(mono[0]), bits_of(42.0f));
      std::vector<std::uint32_t> got;
      for (std::size_t i = 1; i < mono.size(); ++i) got.push_back(bits_of(mono[i]));
      const auto expected = scalar_mean_bits(interleaved, channels);
      ASSERT_EQ(got.size(), expected.size()) << channels << " channels, stream " << stream;
      for (std::size_t f = 0; f < got.size(); ++f) {
        if (is_nan_bits(got[f]) && is_nan_bits(expected[f])) continue;
        ASSERT_EQ(got[f], expected[f])
            << std::hex << channels << " channels, stream " << stream << ", frame " << f
            << ", first sample " << bits_of(interleaved[f * channels]) << ", last "
            << bits_of(interleaved[f * channels + channels - 1]);
      }
    }
  }
}

// What a drain does to the mixer: packets, silent packets (zeros), and packets
// taken back after a mark (a device that refused to take one back), in random
// order and at random byte lengths. The mixer must end with the mean of the
// stream that remains, bit for bit, and hold its trailing partial frame.
TEST(Downmix, MixerMatchesTheScalarMeanWithZerosAndTakeBacks) {
  std::mt19937 random(8);
  for (std::size_t channels = 1; channels <= 9; ++channels) {
    for (int stream = 0; stream < 30; ++stream) {
      MonoMixer mixer;
      mixer.reset(channels);
      std::vector<std::byte> kept;  // the stream as the mixer should have seen it
      std::size_t marked = 0;
      for (int step = 0; step < 40; ++step) {
        const std::size_t length = random() % 600;
        switch (random() % 5) {
          case 0: {
            mixer.append_zeros(length);
            kept.insert(kept.end(), length, std::byte{0});
            break;
          }
          case 1:
            mixer.mark();
            marked = kept.size();
            break;
          case 2:
            mixer.take_back();
            kept.resize(std::min(kept.size(), marked));
            marked = std::min(marked, kept.size());
            break;
          default: {
            std::vector<float> values((length + 3) / 4);
            for (float& value : values) value = random_sample(random);
            std::vector<std::byte> bytes(length);
            if (length != 0) std::memcpy(bytes.data(), values.data(), length);
            mixer.append(bytes);
            kept.insert(kept.end(), bytes.begin(), bytes.end());
          }
        }
      }
      std::vector<float> interleaved(kept.size() / 4);
      if (!interleaved.empty())
        std::memcpy(interleaved.data(), kept.data(), interleaved.size() * 4);
      EXPECT_EQ(mixer.partial_bytes(), kept.size() % (4 * channels));
      EXPECT_EQ(mixer.appended(), kept.size());
      expect_reference(mixer.samples(), interleaved, channels, "mixer with take-backs");
    }
  }
}

}  // namespace
}  // namespace talvoro::pcm
