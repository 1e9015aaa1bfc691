// The UI thread's task queue, the same on every backend.
//
// Any thread posts; the UI thread runs the tasks in the order they were posted.
// A backend gives the queue a wake-up (an idle source, a posted window message,
// a condition variable) that makes its loop call run_pending() soon; the queue
// asks for one wake-up per batch, not per task.
//
// The end: close() runs on the UI thread when the loop is over. From then on a
// post fails and says so; every task posted before it has run, on the UI
// thread, when close() returns. So a task that was accepted always runs, and a
// poster learns at once when its task will not.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/guarded.hpp"

namespace platform {

class UiQueue {
 public:
  // Any thread; asks the loop to call run_pending() soon. False when it cannot
  // (the post then fails with the wake-up's error text).
  using Wake = std::function<bool()>;

  UiQueue() = default;
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // The loop can be woken from now on; tasks posted before are woken for now.
  // UI thread, when its loop is about to run.
  void start(Wake wake);
  // Any thread. Fails after close().
  std::expected<void, std::string> post(std::function<void()> task);
  // UI thread: runs the tasks queued so far; those they post wait for the next
  // wake-up, so that a task that posts itself cannot starve the loop.
  // Returns how many ran.
  std::size_t run_pending();
  // UI thread: refuses every later post, then runs what is still queued.
  void close();
  bool closed() const;

 private:
  mutable Mutex mutex_;
  std::deque<std::function<void()>> tasks_ PLATFORM_GUARDED_BY(mutex_);
  Wake wake_ PLATFORM_GUARDED_BY(mutex_);
  bool woken_ PLATFORM_GUARDED_BY(mutex_) = false;  // a wake-up is on its way
  bool closed_ PLATFORM_GUARDED_BY(mutex_) = false;
};

}  // namespace platform
