#include "platform/core/task_pool.hpp"

namespace platform {

TaskPool::TaskPool(size_t max_workers, size_t max_control_workers)
    : ordinary_(max_workers), control_(max_control_workers) {}

TaskPool::~TaskPool() {
  shutdown();
}

std::expected<void, std::string> TaskPool::spawn(std::function<void()> task, TaskLane which) {
  MutexLock lock(mutex_);
  if (closing_) return std::unexpected(std::string("the task pool is shutting down"));
  Lane& lane = lane_of(which);
  lane.queue.push_back(std::move(task));
  if (lane.idle < lane.queue.size() && lane.workers.size() < lane.max_workers) {
    const char* name = which == TaskLane::Control ? "platform-control" : "platform-task";
    auto worker = Thread::spawn(name, [this, &lane] { work(lane); });
    if (worker) {
      lane.workers.push_back(std::move(*worker));
    } else if (lane.workers.empty()) {
      lane.queue.pop_back();
      return std::unexpected("cannot start a task worker: " + worker.error());
    }
  }
  lane.wake.notify_one();
  return {};
}

// `lane` is one of the pool's own, touched only under mutex_.
void TaskPool::work(Lane& lane) {
  MutexLock lock(mutex_);
  while (true) {
    ++lane.idle;
    lock.wait(lane.wake,
              [&]() PLATFORM_REQUIRES(mutex_) { return closing_ || !lane.queue.empty(); });
    --lane.idle;
    if (lane.queue.empty()) return;  // closing and drained
    auto task = std::move(lane.queue.front());
    lane.queue.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // release captures before taking the lock again
    lock.lock();
  }
}

void TaskPool::shutdown() {
  std::vector<Thread> workers;
  {
    MutexLock lock(mutex_);
    closing_ = true;
    for (Lane* lane : {&control_, &ordinary_}) {
      for (auto& worker : lane->workers) workers.push_back(std::move(worker));
      lane->workers.clear();
      lane->wake.notify_all();
    }
  }
  for (auto& worker : workers) worker.join();
}

}  // namespace platform
