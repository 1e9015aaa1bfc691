// Making test tones and measuring what came back from the monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace talvoro::audio::testing {

// Interleaved float32 LE frames: channel c carries a sine of `frequencies[c]`.
std::vector<std::byte> sine_frames_f32le(std::span<const double> frequencies, uint32_t rate,
                                         double seconds, double amplitude);

// Channel `channel`'s samples from interleaved float32 LE bytes (whole frames only).
std::vector<float> channel_samples(std::span<const std::byte> bytes, uint32_t channels,
                                   uint32_t channel);

double rms(std::span<const float> samples);

// The frequency implied by the upward zero crossings; 0 with fewer than two.
double crossing_frequency(std::span<const float> samples, uint32_t rate);

// The first sample whose magnitude reaches `threshold`.
std::optional<std::size_t> first_loud_sample(std::span<const float> samples, float threshold);

}  // namespace talvoro::audio::testing
