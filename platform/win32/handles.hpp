// Owning wrappers for the Win32 handles the backend keeps.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace platform::win32 {

struct HandleClose {
  void operator()(HANDLE handle) const {
    // INVALID_HANDLE_VALUE is not null, so unique_ptr would pass it on; as a number it is also the
    // pseudo-handle of the current process.
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
// A kernel object; INVALID_HANDLE_VALUE is taken as none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Some calls report failure with INVALID_HANDLE_VALUE and others with null; for a handle passed
  // here, one bool test covers both.
  explicit UniqueHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  HANDLE get() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset(HANDLE handle = nullptr) { handle_.reset(handle); }
  HANDLE release() { return handle_.release(); }

 private:
  std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose> handle_;
};

struct IconDestroy {
  // No null test is needed: unique_ptr calls its deleter only for a non-null pointer.
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroy>;

struct ObjectDelete {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, ObjectDelete>;

struct WindowDestroy {
  // Windows lets only the thread that created a window destroy it, so the owner has to be
  // destroyed or reset on that thread.
  void operator()(HWND window) const { ::DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroy>;

struct LocalRelease {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
// T is what the pointer points at: LocalPtr<wchar_t*> holds a wchar_t**.
template <class T>
using LocalPtr = std::unique_ptr<T, LocalRelease>;

}  // namespace platform::win32
