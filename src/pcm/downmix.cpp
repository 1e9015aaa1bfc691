#include "src/pcm/downmix.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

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

// SSE2 is part of x86-64 (and little-endian like the stream), so no check at run time.
#if defined(__SSE2__)
// Four frames at a time, one frame per vector lane: lane f accumulates frame f's channels in
// channel order, exactly as mean_of_frame does, so the result is the scalar one bit for bit
// (NaN payloads aside, which no order of the C++ source fixes).
// Dividing by 1, 2, 4 or 8 is exact, so it is a multiplication by the reciprocal there (the
// same correctly rounded quotient); other counts divide.

inline __m128 load4(const std::byte* at) {
  return _mm_loadu_ps(reinterpret_cast<const float*>(at));
}

// The channels of four frames as vectors (4, 6 or 8 channels): channel[c] holds channel c of
// the four frames. Four channels at a time are loaded and transposed; for 6 the second group
// starts at channel 2 and overlaps the first.
template <std::size_t Channels>
inline void load_channels(const std::byte* in, __m128* channel) {
  static_assert(Channels >= 4 && Channels <= 8);
  constexpr std::size_t frame_bytes = Channels * SAMPLE_BYTES;
  for (std::size_t first = 0; first < Channels; first += 4) {
    const std::size_t at = std::min(first, Channels - 4);
    const std::byte* from = in + at * SAMPLE_BYTES;
    __m128 r0 = load4(from);
    __m128 r1 = load4(from + frame_bytes);
    __m128 r2 = load4(from + 2 * frame_bytes);
    __m128 r3 = load4(from + 3 * frame_bytes);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    channel[at] = r0;
    channel[at + 1] = r1;
    channel[at + 2] = r2;
    channel[at + 3] = r3;
  }
}

// Stereo: two shuffles gather the left and the right samples of four frames, then L + R (the
// scalar sum starts at -0.0, which changes no bit of it). Of two NaNs, which payload survives
// depends on the operand order the compiler picks, here as in the scalar code.
inline __m128 stereo_sums(const std::byte* in) {
  const __m128 a = load4(in);       // L0 R0 L1 R1
  const __m128 b = load4(in + 16);  // L2 R2 L3 R3
  return _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                    _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

template <std::size_t Channels>
void mix_fixed(const std::byte* __restrict src, std::size_t frames, float* __restrict dst) {
  constexpr std::size_t frame_bytes = Channels * SAMPLE_BYTES;
  constexpr float count = static_cast<float>(Channels);
  constexpr bool exact_reciprocal = (Channels & (Channels - 1)) == 0;
  const __m128 scale = _mm_set1_ps(exact_reciprocal ? 1.0f / count : count);
  std::size_t i = 0;
  if constexpr (Channels == 1) {
    for (; i + 4 <= frames; i += 4) {
      _mm_storeu_ps(dst + i, _mm_add_ps(_mm_set1_ps(-0.0f), load4(src + i * frame_bytes)));
    }
  } else if constexpr (Channels == 2) {
    for (; i + 8 <= frames; i += 8) {
      const std::byte* in = src + i * frame_bytes;
      _mm_storeu_ps(dst + i, _mm_mul_ps(stereo_sums(in), scale));
      _mm_storeu_ps(dst + i + 4, _mm_mul_ps(stereo_sums(in + 32), scale));
    }
    for (; i + 4 <= frames; i += 4) {
      _mm_storeu_ps(dst + i, _mm_mul_ps(stereo_sums(src + i * frame_bytes), scale));
    }
  } else {
    for (; i + 4 <= frames; i += 4) {
      __m128 channel[Channels];
      load_channels<Channels>(src + i * frame_bytes, channel);
      __m128 sum = _mm_add_ps(_mm_set1_ps(-0.0f), channel[0]);
      for (std::size_t c = 1; c < Channels; ++c) sum = _mm_add_ps(sum, channel[c]);
      _mm_storeu_ps(dst + i, exact_reciprocal ? _mm_mul_ps(sum, scale) : _mm_div_ps(sum, scale));
    }
  }
  for (; i < frames; ++i) dst[i] = mean_of_frame(src + i * frame_bytes, Channels, count);
}

// Any other channel count: still four frames at a time, one per lane, each channel's four
// samples gathered into a vector and added in channel order, then one division by the count
// for the four frames (the scalar code's arithmetic, lane by lane).
void mix_gathered(const std::byte* __restrict src, std::size_t frames, std::size_t channels,
                  float* __restrict dst) {
  const std::size_t frame_bytes = channels * SAMPLE_BYTES;
  const float count = static_cast<float>(channels);
  const __m128 divisor = _mm_set1_ps(count);
  std::size_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const std::byte* f0 = src + i * frame_bytes;
    const std::byte* f1 = f0 + frame_bytes;
    const std::byte* f2 = f1 + frame_bytes;
    const std::byte* f3 = f2 + frame_bytes;
    __m128 sum = _mm_set1_ps(-0.0f);
    for (std::size_t at = 0; at < frame_bytes; at += SAMPLE_BYTES) {
      sum = _mm_add_ps(sum, _mm_setr_ps(load_f32le(f0 + at), load_f32le(f1 + at),
                                        load_f32le(f2 + at), load_f32le(f3 + at)));
    }
    _mm_storeu_ps(dst + i, _mm_div_ps(sum, divisor));
  }
  for (; i < frames; ++i) dst[i] = mean_of_frame(src + i * frame_bytes, channels, count);
}
#else
void mix_any(const std::byte* src, std::size_t frames, std::size_t channels, float* dst) {
  const std::size_t frame_bytes = channels * SAMPLE_BYTES;
  const float count = static_cast<float>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    dst[i] = mean_of_frame(src + i * frame_bytes, channels, count);
  }
}

template <std::size_t Channels>
void mix_fixed(const std::byte* src, std::size_t frames, float* dst) {
  mix_any(src, frames, Channels, dst);
}

void mix_gathered(const std::byte* src, std::size_t frames, std::size_t channels, float* dst) {
  mix_any(src, frames, channels, dst);
}
#endif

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
      return mix_gathered(src, count, channels, dst);
  }
}

namespace {

template <typename Samples>
void append_mix(ByteQueue& bytes, std::size_t channels, Samples& mono) {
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

}  // namespace

void downmix_f32le(ByteQueue& bytes, std::size_t channels, std::vector<float>& mono) {
  append_mix(bytes, channels, mono);
}

void downmix_f32le(ByteQueue& bytes, std::size_t channels, MonoSamples& mono) {
  append_mix(bytes, channels, mono);
}

}  // namespace talvoro::pcm
