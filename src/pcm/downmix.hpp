// Interleaved float32 little-endian frames to mono.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "src/pcm/byte_queue.hpp"

namespace talvoro::pcm {

// Appends to `mono` the mean of each whole frame at the front of `bytes` and
// consumes those frames; a trailing partial frame stays for the next call. The
// channels of a frame are added in order into an accumulator that starts at -0.0
// (so all-negative-zero frames stay -0.0) and the sum is divided by the channel
// count as a float; nothing is clamped. With 0 channels the bytes are discarded.
void downmix_f32le(ByteQueue& bytes, std::size_t channels, std::vector<float>& mono);

// The arithmetic of downmix_f32le on a run of whole frames: writes the mean of
// frame i to out[i], for as many frames as both spans hold (none when
// `channels` is 0).
void mix_frames_f32le(std::span<const std::byte> frames, std::size_t channels,
                      std::span<float> out);

}  // namespace talvoro::pcm
