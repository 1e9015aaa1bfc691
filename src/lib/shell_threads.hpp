// The shell's own short-lived threads: the capture watchdogs and the page-load
// stops. They are detached (nothing waits for one while the shell runs), but
// started through one injectable spawner and counted, so that the end of the
// run waits until the last has finished and none races the process's exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/guarded.hpp"

#include "src/system_audio/loopback_capture.hpp"

namespace talvoro {

class ShellThreads : public std::enable_shared_from_this<ShellThreads> {
 public:
  // An empty spawner means platform::Thread::spawn.
  static std::shared_ptr<ShellThreads> create(audio::ThreadSpawner spawner = {});

  // Runs `body` on a new detached thread named `name`; the error is the spawner's.
  std::expected<void, std::string> start(std::string name, std::function<void()> body)
      PLATFORM_EXCLUDES(mutex_);
  // Waits until every thread started here has ended, at most `limit`; true when
  // none is left.
  bool wait_until_none(std::chrono::milliseconds limit) PLATFORM_EXCLUDES(mutex_);
  int running() const PLATFORM_EXCLUDES(mutex_);

 private:
  explicit ShellThreads(audio::ThreadSpawner spawner) : spawner_(std::move(spawner)) {}
  void ended() PLATFORM_EXCLUDES(mutex_);

  audio::ThreadSpawner spawner_;
  mutable platform::Mutex mutex_;
  std::condition_variable none_left_;
  int running_ PLATFORM_GUARDED_BY(mutex_) = 0;
};

}  // namespace talvoro
