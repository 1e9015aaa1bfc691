// The Win32 wake-up of the core's UI queue: a message-only window on the UI
// thread. A posted message wakes the thread's message loop (and any modal loop
// on it, a dialog's), and the window runs the queue's pending tasks.
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <string>

#include "platform/core/ui_queue.hpp"
#include "platform/win32/handles.hpp"

namespace platform::win32 {

class UiWake {
 public:
  // On the thread that will run the tasks (it must pump messages).
  static std::expected<std::unique_ptr<UiWake>, std::string> create(std::weak_ptr<UiQueue> queue);
  UiWake(const UiWake&) = delete;
  UiWake& operator=(const UiWake&) = delete;
  // On the same thread: a window can be destroyed on its own thread only.
  ~UiWake();

  // For UiQueue::start: posts the wake-up message; any thread.
  UiQueue::Wake wake() const;

 private:
  UiWake() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  UniqueWindow window_;
  std::weak_ptr<UiQueue> queue_;
};

// A started queue with its wake-up window, for code that runs its own message
// loop (tests): the window lives as long as the queue; release it on the thread
// that made it.
std::expected<std::shared_ptr<UiQueue>, std::string> make_ui_queue();

}  // namespace platform::win32
