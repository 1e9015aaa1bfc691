#include "src/lib/offline_retry.hpp"

#include <algorithm>
#include <array>

namespace talvoro {

std::chrono::seconds retry_delay(int attempt) {
  static constexpr std::array<std::chrono::seconds, 4> STEPS = {
      std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(30),
      std::chrono::seconds(60)};
  if (attempt < 0) attempt = 0;
  return STEPS[std::min<size_t>(static_cast<size_t>(attempt), STEPS.size() - 1)];
}

std::shared_ptr<OfflineRecovery> OfflineRecovery::create(
    std::unique_ptr<RetryTimer> timer, std::function<void()> retry,
    std::function<void(std::function<void()>)> post) {
  return std::make_shared<OfflineRecovery>(std::move(timer), std::move(retry), std::move(post));
}

OfflineRecovery::OfflineRecovery(std::unique_ptr<RetryTimer> timer, std::function<void()> retry,
                                 std::function<void(std::function<void()>)> post)
    : timer_(std::move(timer)), retry_(std::move(retry)), post_(std::move(post)) {}

void OfflineRecovery::shown() {
  offline_ = true;
  const auto delay = retry_delay(failures_);
  ++failures_;
  arm(delay);
}

void OfflineRecovery::arm(std::chrono::nanoseconds delay) {
  const unsigned generation = ++generation_;
  // Weak: a firing after the window has gone finds nothing to retry.
  std::weak_ptr<OfflineRecovery> weak = weak_from_this();
  timer_->arm(delay, [weak, generation, post = post_] {
    post([weak, generation] {
      if (auto self = weak.lock()) self->due(generation);
    });
  });
}

void OfflineRecovery::page_loaded() {
  offline_ = false;
  failures_ = 0;
  ++generation_;
  timer_->cancel();
}

void OfflineRecovery::network_changed(bool available) {
  const bool came_back = available && network_ != true;
  network_ = available;
  if (came_back && offline_) retry_now();
}

void OfflineRecovery::due(unsigned generation) {
  if (generation != generation_ || !offline_) return;
  retry_now();
}

// The retry's own outcome decides what comes next: a page that loads ends the
// offline state, a failure shows the page again and arms the next step. The
// engine may also end a retry as neither (a load it cancelled leaves the page
// as it was): the next step is armed now, so that such a retry does not end
// the retries.
void OfflineRecovery::retry_now() {
  arm(retry_delay(failures_));
  retry_();
}

}  // namespace talvoro
