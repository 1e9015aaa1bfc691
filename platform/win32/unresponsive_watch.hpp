// A renderer that stopped responding: WebView2 reports it every few seconds
// for as long as it lasts and says nothing when it responds again. The page
// is left alone for a grace period (a busy machine during a call recovers);
// only a renderer still reported after that is put to the user.
#pragma once

#include <chrono>
#include <optional>

namespace platform::win32 {

class UnresponsiveWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // Quiet for the first report until the user is asked.
  static constexpr auto GRACE = std::chrono::seconds(30);
  // No report for this long: it responds again.
  static constexpr auto RECOVERED_AFTER = std::chrono::seconds(12);

  enum class Verdict { Calm, Waiting, Recovered, Ask };

  void report(Clock::time_point now);
  // Calm: nothing is reported. Recovered and Ask end the episode.
  Verdict check(Clock::time_point now);
  bool watching() const { return first_.has_value(); }
  void reset();

 private:
  std::optional<Clock::time_point> first_;
  Clock::time_point last_{};
};

}  // namespace platform::win32
