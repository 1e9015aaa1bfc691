// Whether a window whose web content died is brought back by a reload.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace platform {

class CrashRecovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // At most three reloads in any 60 seconds. One crash (a content process
  // killed for memory, a GPU reset) is brought back at once, and so are a
  // few more that are spread out; a page that takes its process down on every
  // load stops after three tries in a minute instead of reloading for ever,
  // and the window stays blank, which is what the user would see anyway.
  static constexpr std::size_t MAX_RELOADS = 3;
  static constexpr std::chrono::seconds PERIOD{60};

  explicit CrashRecovery(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}

  // The web content of window `label` went away (`reason`: "crashed", ...).
  // Writes the one log line that says so and whether the window is reloaded,
  // and returns that.
  bool renderer_gone(const std::string& label, const std::string& reason);

 private:
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> reloads_;
};

}  // namespace platform
