#include "platform/win32/ui_queue.hpp"

#include <cstdio>

#include "platform/win32/win_error.hpp"

namespace platform::win32 {
namespace {

constexpr UINT WAKE = WM_APP + 1;
constexpr wchar_t CLASS_NAME[] = L"PlatformUiQueue";

bool register_class() {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  info.lpszClassName = CLASS_NAME;
  info.hInstance = ::GetModuleHandleW(nullptr);
  info.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    return ::DefWindowProcW(window, message, wparam, lparam);
  };
  return ::RegisterClassExW(&info) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

std::expected<std::shared_ptr<UiQueue>, std::string> UiQueue::create() {
  if (!register_class()) return std::unexpected(last_error_text("cannot register the UI queue"));
  std::shared_ptr<UiQueue> queue(new UiQueue());
  HWND window = ::CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return std::unexpected(last_error_text("cannot create the UI queue's window"));
  queue->window_.reset(window);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
  ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UiQueue::procedure));
  return queue;
}

UiQueue::~UiQueue() {
  if (window_) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

std::expected<void, std::string> UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(std::string("the UI loop has ended"));
  tasks_.push_back(std::move(task));
  if (signalled_) return {};
  if (!::PostMessageW(window_.get(), WAKE, 0, 0)) {
    tasks_.pop_back();
    return std::unexpected(last_error_text("cannot wake the UI thread"));
  }
  signalled_ = true;
  return {};
}

void UiQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // The window goes now, on its own thread: the last reference to the queue
  // may be dropped on any thread, where a window cannot be destroyed.
  if (window_) {
    ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    window_.reset();
  }
  // The routines are destroyed outside the lock: their captures may post again.
}

LRESULT CALLBACK UiQueue::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WAKE) {
    if (auto* queue = reinterpret_cast<UiQueue*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
      queue->drain();
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Takes the routines queued so far; those posted while they run wait for the
// next wake-up, so a routine that posts itself cannot starve the loop.
void UiQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    signalled_ = false;
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (...) {
      std::fprintf(stderr, "[platform] a routine on the UI thread threw\n");
    }
  }
}

}  // namespace platform::win32
