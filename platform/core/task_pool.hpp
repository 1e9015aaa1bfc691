// Worker threads for command bodies that block (up to seconds). The pool grows
// when every worker is busy, so one slow call never holds up the others.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/thread.hpp"

namespace platform {

class TaskPool {
 public:
  explicit TaskPool(size_t max_workers = 64);
  ~TaskPool();  // runs what is queued, then joins the workers
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  std::expected<void, std::string> spawn(std::function<void()> task);
  void shutdown();

 private:
  void work();

  const size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<Thread> workers_;
  size_t idle_ = 0;
  bool closing_ = false;
};

}  // namespace platform
