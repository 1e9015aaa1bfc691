// Interleaved float32 little-endian frames to mono.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "src/pcm/byte_queue.hpp"

namespace talvoro::pcm {

// std::allocator, except that a value-initialising construct (what resize does)
// default-initialises instead: a float is then left as it is rather than zeroed.
template <typename T>
class UninitialisedAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;  // placement: default-initialisation, no allocation
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    std::construct_at(at, std::forward<Args>(args)...);
  }
};

// Mono samples as the capture thread collects them. The downmix writes every
// sample it appends, so growing by a poll's samples does not zero them first.
using MonoSamples = std::vector<float, UninitialisedAllocator<float>>;

// Appends to `mono` the mean of each whole frame at the front of `bytes` and
// consumes those frames; a trailing partial frame stays for the next call. The
// channels of a frame are added in order into an accumulator that starts at -0.0
// (so all-negative-zero frames stay -0.0) and the sum is divided by the channel
// count as a float; nothing is clamped. With 0 channels the bytes are discarded.
void downmix_f32le(ByteQueue& bytes, std::size_t channels, std::vector<float>& mono);
void downmix_f32le(ByteQueue& bytes, std::size_t channels, MonoSamples& mono);

// The arithmetic of downmix_f32le on a run of whole frames: writes the mean of
// frame i to out[i], for as many frames as both spans hold (none when
// `channels` is 0).
void mix_frames_f32le(std::span<const std::byte> frames, std::size_t channels,
                      std::span<float> out);

}  // namespace talvoro::pcm
