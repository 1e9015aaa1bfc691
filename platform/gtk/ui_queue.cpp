#include "platform/gtk/ui_queue.hpp"

namespace platform::gtk {
namespace {

void release_weak(gpointer data) {
  delete static_cast<std::weak_ptr<UiQueue>*>(data);
}

void run_all(std::deque<std::function<void()>>& batch) {
  for (auto& task : batch) {
    try {
      task();
    } catch (...) {
      g_printerr("[platform] a task on the UI thread threw; it was dropped\n");
    }
    task = nullptr;  // its captures go now, still on the UI thread
  }
}

}  // namespace

std::shared_ptr<UiQueue> UiQueue::create() {
  return std::shared_ptr<UiQueue>(new UiQueue());
}

UiQueue::~UiQueue() {
  if (wakeup_) {
    g_source_destroy(wakeup_);
    g_source_unref(wakeup_);
  }
}

std::expected<void, std::string> UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(std::string("the UI loop has ended"));
  tasks_.push_back(std::move(task));
  if (wakeup_) return {};
  // One idle source wakes the loop for every task queued until it runs.
  wakeup_ = g_idle_source_new();
  g_source_set_priority(wakeup_, G_PRIORITY_DEFAULT);
  g_source_set_callback(wakeup_, &UiQueue::on_idle, new std::weak_ptr<UiQueue>(weak_from_this()),
                        &release_weak);
  g_source_attach(wakeup_, nullptr);
  return {};
}

gboolean UiQueue::on_idle(gpointer data) {
  if (auto queue = static_cast<std::weak_ptr<UiQueue>*>(data)->lock()) queue->run_pending();
  return G_SOURCE_REMOVE;
}

void UiQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    if (wakeup_) {
      g_source_unref(wakeup_);
      wakeup_ = nullptr;
    }
  }
  run_all(batch);
}

void UiQueue::close() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    batch.swap(tasks_);
    if (wakeup_) {
      g_source_destroy(wakeup_);
      g_source_unref(wakeup_);
      wakeup_ = nullptr;
    }
  }
  // Posted before the end, so they still run.
  run_all(batch);
}

}  // namespace platform::gtk
