/*
 * Ties a UiQueue to a hidden window: the callable from wake() posts WAKE, and procedure() answers
 * it by draining the queue on the window's thread. The window keeps a raw pointer to its UiWake,
 * which holds the queue weakly, so neither keeps the queue alive. make_ui_queue() starts the queue
 * only once its window exists.
 */
#include "platform/win32/ui_queue.hpp"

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
  info.lpfnWndProc = &::DefWindowProcW;
  // A second registration in the same process finds the class already there, which counts as
  // success.
  return ::RegisterClassExW(&info) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

std::expected<std::unique_ptr<UiWake>, std::string> UiWake::create(std::weak_ptr<UiQueue> queue) {
  if (!register_class()) return std::unexpected(last_error_text("cannot register the UI queue"));
  std::unique_ptr<UiWake> wake(new UiWake());
  wake->queue_ = std::move(queue);
  HWND window = ::CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return std::unexpected(last_error_text("cannot create the UI queue's window"));
  wake->window_.reset(window);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(wake.get()));
  ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UiWake::procedure));
  return wake;
}

UiWake::~UiWake() {
  // queue_ is destroyed before window_, so a message sent during the window's destruction must
  // find null here.
  if (window_) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

UiQueue::Wake UiWake::wake() const {
  HWND window = window_.get();
  // The queue stops calling this at its close, which comes before the window goes.
  return [window] { return ::PostMessageW(window, WAKE, 0, 0) != 0; };
}

LRESULT CALLBACK UiWake::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WAKE) {
    auto* wake = reinterpret_cast<UiWake*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // The locked pointer keeps the queue alive for the whole drain, even if a task drops the last
    // other reference.
    if (auto queue = wake ? wake->queue_.lock() : nullptr) queue->run_pending();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

std::expected<std::shared_ptr<UiQueue>, std::string> make_ui_queue() {
  struct Held {
    std::shared_ptr<UiQueue> queue = std::make_shared<UiQueue>();
    std::unique_ptr<UiWake> wake;
  };
  auto held = std::make_shared<Held>();
  auto wake = UiWake::create(held->queue);
  if (!wake) return std::unexpected(wake.error());
  held->wake = std::move(*wake);
  held->queue->start(held->wake->wake());
  // Points at the queue but shares ownership of Held, so the last release frees both; wake,
  // declared later, goes before queue.
  return std::shared_ptr<UiQueue>(held, held->queue.get());
}

}  // namespace platform::win32
