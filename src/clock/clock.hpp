// One monotonic clock for everything in the shell that waits or measures.
//
// Production reads std::chrono::steady_clock. Tests install a JumpClock: it runs
// with real time (so 10 ms polls and 200 ms deadlines behave as usual) and can be
// moved forward at once, so a 30-second or 8-hour limit is reached in milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace talvoro {

class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Sleeps until `now() >= deadline`.
  virtual void sleep_until(time_point deadline) = 0;
  // Waits on `cv` (with `lock` held) until notified or `now() >= deadline`. Like
  // std::condition_variable::wait_until it may wake spuriously; callers loop.
  // Returns false when the deadline has passed.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          time_point deadline) = 0;

  void sleep_for(duration d) { sleep_until(now() + d); }
};

// The process's clock: steady_clock.
std::shared_ptr<Clock> steady_clock();

// Real time plus an offset that tests move forward with `advance`. A frozen
// JumpClock does not run with real time at all: it moves only when advanced.
class JumpClock final : public Clock {
 public:
  enum class Mode { Running, Frozen };
  explicit JumpClock(Mode mode = Mode::Running);

  time_point now() const override;
  void sleep_until(time_point deadline) override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  time_point deadline) override;
  void advance(duration d);

 private:
  const bool frozen_;
  const time_point frozen_at_;
  std::atomic<duration::rep> offset_{0};
};

}  // namespace talvoro
