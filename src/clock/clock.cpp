#include "src/clock/clock.hpp"

#include <algorithm>
#include <thread>

namespace talvoro {
namespace {

Clock::time_point steady_now() {
  return std::chrono::time_point_cast<Clock::duration>(std::chrono::steady_clock::now());
}

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return steady_now(); }
  void sleep_until(time_point deadline) override { std::this_thread::sleep_until(deadline); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  time_point deadline) override {
    return cv.wait_until(lock, deadline) == std::cv_status::no_timeout || now() < deadline;
  }
};

// A jump is noticed by waiters within this much real time.
constexpr auto JUMP_SLICE = std::chrono::milliseconds(2);

}  // namespace

std::shared_ptr<Clock> steady_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

JumpClock::JumpClock(Mode mode) : frozen_(mode == Mode::Frozen), frozen_at_(steady_now()) {}

Clock::time_point JumpClock::now() const {
  return (frozen_ ? frozen_at_ : steady_now()) + duration(offset_.load(std::memory_order_acquire));
}

void JumpClock::sleep_until(time_point deadline) {
  while (true) {
    auto left = deadline - now();
    if (left <= duration::zero()) return;
    std::this_thread::sleep_for(std::min<duration>(left, JUMP_SLICE));
  }
}

bool JumpClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           time_point deadline) {
  auto left = deadline - now();
  if (left <= duration::zero()) return false;
  // One slice at a time: the caller re-checks its condition and the clock after each.
  cv.wait_for(lock, std::min<duration>(left, JUMP_SLICE));
  return now() < deadline;
}

void JumpClock::advance(duration d) {
  offset_.fetch_add(d.count(), std::memory_order_acq_rel);
}

}  // namespace talvoro
