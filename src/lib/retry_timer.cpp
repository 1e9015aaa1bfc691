#include "src/lib/retry_timer.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/core/thread.hpp"
#include "src/lib/startup.hpp"

namespace talvoro {
namespace {

// What the waiting thread shares with the timer; the thread keeps it alive,
// so that a timer let go of from its own callback leaves the thread nothing
// that has gone.
struct TimerState {
  std::shared_ptr<Clock> clock;
  std::mutex mutex;
  std::condition_variable changed;
  bool ending = false;
  std::thread::id thread;  // the waiting thread's, once it runs
  std::optional<Clock::time_point> deadline;
  std::function<void()> due;
};

void wait_and_fire(const std::shared_ptr<TimerState>& state) {
  std::unique_lock lock(state->mutex);
  state->thread = std::this_thread::get_id();
  while (!state->ending) {
    if (!state->deadline) {
      state->changed.wait(lock);
      continue;
    }
    if (state->clock->now() < *state->deadline) {
      state->clock->wait_until(state->changed, lock, *state->deadline);
      continue;
    }
    state->deadline.reset();
    auto due = std::exchange(state->due, nullptr);
    lock.unlock();
    if (due) due();
    due = nullptr;  // what it holds goes on this thread, outside the lock
    lock.lock();
  }
}

class ClockRetryTimer final : public RetryTimer {
 public:
  explicit ClockRetryTimer(std::shared_ptr<Clock> clock) : state_(std::make_shared<TimerState>()) {
    state_->clock = std::move(clock);
  }
  ~ClockRetryTimer() override {
    std::function<void()> dropped;
    bool on_own_thread = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->ending = true;
      dropped = std::exchange(state_->due, nullptr);
      on_own_thread = state_->thread == std::this_thread::get_id();
      state_->changed.notify_all();
    }
    if (!thread_) return;
    // Let go of from the timer's own callback: the thread sees `ending` as
    // soon as the callback returns.
    if (on_own_thread) {
      thread_->detach();
    } else {
      thread_->join();
    }
  }
  void arm(std::chrono::nanoseconds delay, std::function<void()> due) override {
    start_waiting();
    std::function<void()> replaced;
    std::lock_guard lock(state_->mutex);
    state_->deadline = state_->clock->now() + delay;
    replaced = std::exchange(state_->due, std::move(due));
    state_->changed.notify_all();
  }
  void cancel() override {
    std::function<void()> dropped;
    std::lock_guard lock(state_->mutex);
    state_->deadline.reset();
    dropped = std::exchange(state_->due, nullptr);
  }

 private:
  // Most runs never arm the timer (the web app loads): its thread starts with
  // the first retry, not with the shell.
  void start_waiting() {
    if (thread_ || spawn_failed_) return;
    auto thread = platform::Thread::spawn("talvoro-offline-retry",
                                          [state = state_] { wait_and_fire(state); });
    if (thread) {
      thread_ = std::move(*thread);
    } else {
      spawn_failed_ = true;
      write_stderr_line("[talvoro] offline page: no automatic retry: " + thread.error());
    }
  }

  std::shared_ptr<TimerState> state_;
  std::optional<platform::Thread> thread_;
  bool spawn_failed_ = false;
};

}  // namespace

std::unique_ptr<RetryTimer> make_clock_retry_timer(std::shared_ptr<Clock> clock) {
  return std::make_unique<ClockRetryTimer>(std::move(clock));
}

}  // namespace talvoro
