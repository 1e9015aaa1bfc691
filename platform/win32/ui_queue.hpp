// Routines handed to the UI thread from any thread, through a message-only
// window: a posted message wakes the thread's message loop, which then runs
// every queued routine in order.
#pragma once

#include <windows.h>

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/handles.hpp"

namespace platform::win32 {

class UiQueue {
 public:
  // On the thread that will run the routines (it must pump messages).
  static std::expected<std::shared_ptr<UiQueue>, std::string> create();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;
  ~UiQueue();

  // Any thread. Fails once the queue is closed.
  std::expected<void, std::string> post(std::function<void()> task);
  // UI thread: no more posts; routines still queued are destroyed unrun, here.
  void close();
  HWND window() const { return window_.get(); }

 private:
  UiQueue() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void drain();

  UniqueWindow window_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
  bool signalled_ = false;  // a wake-up message is on its way
};

}  // namespace platform::win32
