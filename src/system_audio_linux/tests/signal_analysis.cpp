#include "src/system_audio_linux/tests/signal_analysis.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace talvoro::audio::testing {

static_assert(std::endian::native == std::endian::little, "float32 LE is copied as is");

std::vector<std::byte> sine_frames_f32le(std::span<const double> frequencies, uint32_t rate,
                                         double seconds, double amplitude) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples;
  samples.reserve(frames * frequencies.size());
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const double t = static_cast<double>(frame) / rate;
    for (const double frequency : frequencies)
      samples.push_back(
          static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t)));
  }
  std::vector<std::byte> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<float> channel_samples(std::span<const std::byte> bytes, uint32_t channels,
                                   uint32_t channel) {
  const std::size_t frame_bytes = std::size_t{channels} * sizeof(float);
  std::vector<float> samples;
  samples.reserve(bytes.size() / frame_bytes);
  for (std::size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
    float sample = 0;
    std::memcpy(&sample, bytes.data() + at + channel * sizeof(float), sizeof(float));
    samples.push_back(sample);
  }
  return samples;
}

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (const float sample : samples) sum += double{sample} * sample;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

double crossing_frequency(std::span<const float> samples, uint32_t rate) {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (!first) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - *first);
}

std::optional<std::size_t> first_loud_sample(std::span<const float> samples, float threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i]) >= threshold) return i;
  return std::nullopt;
}

}  // namespace talvoro::audio::testing
