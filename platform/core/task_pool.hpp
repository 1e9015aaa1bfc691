// Worker threads for command bodies that block (up to seconds). The pool grows
// when every worker is busy, so one slow call never holds up the others.
//
// Two lanes, each with its own queue and workers: Ordinary for the many calls
// a page may keep in flight (polls), Control for the few that change what runs
// (start, stop). A control task never waits behind ordinary ones, however many
// are queued or running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/guarded.hpp"
#include "platform/core/thread.hpp"

namespace platform {

enum class TaskLane { Ordinary, Control };

class TaskPool {
 public:
  explicit TaskPool(size_t max_workers = 64, size_t max_control_workers = 16);
  ~TaskPool();  // runs what is queued, then joins the workers
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  std::expected<void, std::string> spawn(std::function<void()> task,
                                         TaskLane lane = TaskLane::Ordinary);
  void shutdown();

 private:
  struct Lane {
    explicit Lane(size_t max) : max_workers(max) {}
    const size_t max_workers;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::vector<Thread> workers;
    size_t idle = 0;
  };

  Lane& lane_of(TaskLane lane) PLATFORM_REQUIRES(mutex_) {
    return lane == TaskLane::Control ? control_ : ordinary_;
  }
  void work(Lane& lane);

  Mutex mutex_;
  Lane ordinary_ PLATFORM_GUARDED_BY(mutex_);
  Lane control_ PLATFORM_GUARDED_BY(mutex_);
  bool closing_ PLATFORM_GUARDED_BY(mutex_) = false;
};

}  // namespace platform
