#include "platform/core/ui_queue.hpp"

#include <exception>
#include <string>

#include "platform/core/log.hpp"

namespace platform {
namespace {

void run_all(std::deque<std::function<void()>>& batch) {
  for (auto& task : batch) {
    try {
      task();
    } catch (const std::exception& error) {
      log_line(std::string("[platform] a task on the UI thread threw: ") + error.what());
    } catch (...) {
      log_line("[platform] a task on the UI thread threw");
    }
    task = nullptr;  // its captures go now, still on the UI thread
  }
}

}  // namespace

void UiQueue::start(Wake wake) {
  MutexLock lock(mutex_);
  wake_ = std::move(wake);
  if (!tasks_.empty() && !woken_ && wake_) woken_ = wake_();
}

std::expected<void, std::string> UiQueue::post(std::function<void()> task) {
  MutexLock lock(mutex_);
  if (closed_) return std::unexpected(std::string("the UI loop has ended; the task was not queued"));
  tasks_.push_back(std::move(task));
  // Before start() the loop has not begun: it runs these when it does.
  if (woken_ || !wake_) return {};
  // Under the lock: after close() no wake-up reaches a loop that has gone.
  if (!wake_()) {
    tasks_.pop_back();
    return std::unexpected(std::string("the UI loop could not be woken; the task was not queued"));
  }
  woken_ = true;
  return {};
}

std::size_t UiQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    MutexLock lock(mutex_);
    batch.swap(tasks_);
    woken_ = false;
  }
  run_all(batch);
  return batch.size();
}

void UiQueue::close() {
  std::deque<std::function<void()>> batch;
  {
    MutexLock lock(mutex_);
    closed_ = true;
    wake_ = nullptr;
    batch.swap(tasks_);
  }
  // Accepted before the end, so they run; what they post now is refused.
  run_all(batch);
}

bool UiQueue::closed() const {
  MutexLock lock(mutex_);
  return closed_;
}

}  // namespace platform
