#include "src/pcm/downmix.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace talvoro::pcm {
namespace {

constexpr std::size_t SAMPLE_BYTES = 4;

// The stream's bytes carry no alignment guarantee, and reading them through a
// float pointer would break aliasing rules; a 4-byte memcpy compiles to one load.
inline float load_f32le(const std::byte* at) {
  std::uint32_t bits;
  std::memcpy(&bits, at, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
  return std::bit_cast<float>(bits);
}

inline float mean_of_frame(const std::byte* frame, std::size_t channels, float count) {
  float sum = -0.0f;
  for (std::size_t c = 0; c < channels; ++c) sum += load_f32le(frame + c * SAMPLE_BYTES);
  return sum / count;
}

// A channel count known at compile time lets the compiler unroll the frame. The
// frames go in blocks of a fixed count with no aliasing between input and output,
// a shape the vectoriser handles at -O2 (deinterleaving with shuffles); the few
// frames after the last block take the scalar path. Either way each frame is
// summed in channel order, so the result does not depend on the block size.
template <std::size_t Channels>
void mix_fixed(const std::byte* __restrict src, std::size_t frames, float* __restrict dst) {
  constexpr std::size_t frame_bytes = Channels * SAMPLE_BYTES;
  constexpr float count = static_cast<float>(Channels);
  constexpr std::size_t block = 16;
  std::size_t i = 0;
  for (; i + block <= frames; i += block) {
    const std::byte* __restrict in = src + i * frame_bytes;
    float* __restrict out = dst + i;
    for (std::size_t f = 0; f < block; ++f)
      out[f] = mean_of_frame(in + f * frame_bytes, Channels, count);
  }
  for (; i < frames; ++i) dst[i] = mean_of_frame(src + i * frame_bytes, Channels, count);
}

void mix_any(const std::byte* src, std::size_t frames, std::size_t channels, float* dst) {
  const std::size_t frame_bytes = channels * SAMPLE_BYTES;
  const float count = static_cast<float>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    dst[i] = mean_of_frame(src + i * frame_bytes, channels, count);
  }
}

}  // namespace

void mix_frames_f32le(std::span<const std::byte> frames, std::size_t channels,
                      std::span<float> out) {
  if (channels == 0) return;
  const std::byte* src = frames.data();
  float* dst = out.data();
  // Never read past `frames` nor write past `out`, whatever the caller passed.
  const std::size_t count = std::min(out.size(), frames.size() / SAMPLE_BYTES / channels);
  switch (channels) {
    case 1:
      return mix_fixed<1>(src, count, dst);
    case 2:
      return mix_fixed<2>(src, count, dst);
    case 4:
      return mix_fixed<4>(src, count, dst);
    case 6:
      return mix_fixed<6>(src, count, dst);
    case 8:
      return mix_fixed<8>(src, count, dst);
    default:
      return mix_any(src, count, channels, dst);
  }
}

void downmix_f32le(ByteQueue& bytes, std::size_t channels, std::vector<float>& mono) {
  if (channels == 0) {
    bytes.clear();
    return;
  }
  // Samples first, then frames: the same floor as bytes / (4 * channels), without
  // the product overflowing for an absurd channel count.
  const std::size_t frames = bytes.size() / SAMPLE_BYTES / channels;
  if (frames == 0) return;
  const std::size_t first = mono.size();
  mono.resize(first + frames);
  const std::size_t used = frames * channels * SAMPLE_BYTES;
  mix_frames_f32le(bytes.front().first(used), channels, std::span(mono).subspan(first));
  bytes.consume_front(used);
}

}  // namespace talvoro::pcm
