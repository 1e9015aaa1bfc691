// The shell's own short-lived threads: the capture watchdogs and the page-load
// stops. Nothing waits for one while the shell runs, but they are started
// through one injectable spawner, counted, and joined once they have ended (the
// next start, and the end of the run, reap them), so that the end of the run
// waits until the last has finished and none is still exiting when it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/guarded.hpp"
#include "platform/core/thread.hpp"

#include "src/system_audio/loopback_capture.hpp"

namespace talvoro {

class ShellThreads : public std::enable_shared_from_this<ShellThreads> {
 public:
  // An empty spawner means platform::Thread::spawn.
  static std::shared_ptr<ShellThreads> create(audio::ThreadSpawner spawner = {});
  // The last reference may go on one of these threads (a run that stopped
  // waiting for it): a thread cannot join itself, so what is left is let go.
  ~ShellThreads();

  // Runs `body` on a new thread named `name`; the error is the spawner's.
  std::expected<void, std::string> start(std::string name, std::function<void()> body)
      PLATFORM_EXCLUDES(mutex_);
  // Waits until every thread started here has ended, at most `limit`, and joins
  // those that have; true when none is left.
  bool wait_until_none(std::chrono::milliseconds limit) PLATFORM_EXCLUDES(mutex_);
  int running() const PLATFORM_EXCLUDES(mutex_);

 private:
  struct Started {
    uint64_t id = 0;
    platform::Thread thread;
  };

  explicit ShellThreads(audio::ThreadSpawner spawner) : spawner_(std::move(spawner)) {}
  void ended(uint64_t id) PLATFORM_EXCLUDES(mutex_);
  void not_started() PLATFORM_EXCLUDES(mutex_);
  // Joins the threads that have ended (outside the lock: each has only its exit left).
  void reap() PLATFORM_EXCLUDES(mutex_);

  audio::ThreadSpawner spawner_;
  mutable platform::Mutex mutex_;
  std::condition_variable none_left_;
  int running_ PLATFORM_GUARDED_BY(mutex_) = 0;
  uint64_t next_id_ PLATFORM_GUARDED_BY(mutex_) = 0;
  std::vector<Started> threads_ PLATFORM_GUARDED_BY(mutex_);
  std::vector<uint64_t> finished_ PLATFORM_GUARDED_BY(mutex_);  // ended, maybe not stored yet
};

}  // namespace talvoro
