// Tasks for the UI thread, queued from any thread onto the default GLib main
// context. The queue is ours rather than one GSource per task so that the end of
// the UI loop can close it: later posts fail, and nothing stays attached to the
// process-wide default context for a later loop to run by surprise.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <glib.h>

namespace platform::gtk {

class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  static std::shared_ptr<UiQueue> create();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;
  ~UiQueue();

  // Any thread. Fails once the queue is closed.
  std::expected<void, std::string> post(std::function<void()> task);
  // UI thread: refuses further posts, then runs what was queued before.
  void close();

 private:
  UiQueue() = default;
  static gboolean on_idle(gpointer data);
  void run_pending();

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  GSource* wakeup_ = nullptr;  // attached and not yet run; guarded by mutex_
  bool closed_ = false;
};

}  // namespace platform::gtk
