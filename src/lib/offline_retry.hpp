// When the shell loads the web app again while its offline page shows: when
// the system's network comes back, and otherwise after 5 s, 10 s, 30 s and then
// every 60 s. The logic runs on the UI thread; the waiting is a RetryTimer's,
// so that tests step through the schedule without sleeping.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace talvoro {

// The wait before automatic retry number `attempt` (0 for the first).
std::chrono::seconds retry_delay(int attempt);

// Calls `due` once, `delay` after arm, on a thread of its own; a later arm or
// a cancel replaces what was armed.
class RetryTimer {
 public:
  virtual ~RetryTimer() = default;
  virtual void arm(std::chrono::nanoseconds delay, std::function<void()> due) = 0;
  virtual void cancel() = 0;
};

// UI thread only.
class OfflineRecovery : public std::enable_shared_from_this<OfflineRecovery> {
 public:
  // `retry` loads the start URL again; `post` hands work to the UI thread
  // (from the timer's thread).
  static std::shared_ptr<OfflineRecovery> create(std::unique_ptr<RetryTimer> timer,
                                                 std::function<void()> retry,
                                                 std::function<void(std::function<void()>)> post);

  // The offline page has been shown for a failed load: the next automatic
  // retry is armed (each failure in a row waits the next step longer).
  void shown();
  // A page of the web app has loaded: no retry is pending, and the next
  // failure starts the schedule again.
  void page_loaded();
  // The system's network is (or is not) available: when it comes back while
  // the page shows, the retry is now.
  void network_changed(bool available);

  bool offline() const { return offline_; }
  // The failures in a row so far (the step of the schedule).
  int failures() const { return failures_; }

  // Use create: the timer's firings reach the recovery through a weak reference.
  OfflineRecovery(std::unique_ptr<RetryTimer> timer, std::function<void()> retry,
                  std::function<void(std::function<void()>)> post);

 private:
  void due(unsigned generation);
  void retry_now();
  void arm(std::chrono::nanoseconds delay);

  std::unique_ptr<RetryTimer> timer_;
  std::function<void()> retry_;
  std::function<void(std::function<void()>)> post_;
  bool offline_ = false;
  int failures_ = 0;
  // Which arm a firing belongs to: one handed to the UI thread before a newer
  // arm or a cancel is stale by the time it runs.
  unsigned generation_ = 0;
  std::optional<bool> network_;  // as last told; unknown at first
};

}  // namespace talvoro
