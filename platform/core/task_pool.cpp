#include "platform/core/task_pool.hpp"

namespace platform {

TaskPool::TaskPool(size_t max_workers) : max_workers_(max_workers) {}

TaskPool::~TaskPool() {
  shutdown();
}

std::expected<void, std::string> TaskPool::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (closing_) return std::unexpected(std::string("the task pool is shutting down"));
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && workers_.size() < max_workers_) {
    auto worker = Thread::spawn("platform-task", [this] { work(); });
    if (worker) {
      workers_.push_back(std::move(*worker));
    } else if (workers_.empty()) {
      queue_.pop_back();
      return std::unexpected("cannot start a task worker: " + worker.error());
    }
  }
  lock.unlock();
  wake_.notify_one();
  return {};
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // closing and drained
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // release captures before taking the lock again
    lock.lock();
  }
}

void TaskPool::shutdown() {
  std::vector<Thread> workers;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (auto& worker : workers) worker.join();
}

}  // namespace platform
