// RMS and peak of a run of samples, in dBFS.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

namespace talvoro::probe {

class Level {
 public:
  void add(std::span<const float> samples) {
    for (float s : samples) {
      const double v = s;
      sum_squares_ += v * v;
      peak_ = std::max(peak_, std::fabs(v));
    }
    count_ += samples.size();
  }
  std::uint64_t count() const { return count_; }
  double rms() const { return count_ ? std::sqrt(sum_squares_ / static_cast<double>(count_)) : 0; }
  double peak() const { return peak_; }
  bool silent() const { return peak_ == 0; }

  // "-20.0 dBFS", or "無音" for exact digital silence.
  static std::string dbfs(double amplitude) {
    if (amplitude <= 0) return "無音";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20 * std::log10(amplitude));
    return text;
  }

 private:
  double sum_squares_ = 0;
  double peak_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace talvoro::probe
