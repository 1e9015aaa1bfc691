// The overlay icon on a window's taskbar button. Explorer forgets it when it
// (re)creates the button (a restart of Explorer, a change of the taskbar), and
// tells windows so with the registered message "TaskbarButtonCreated": the
// overlay is kept here and applied again then.
#pragma once

#include <windows.h>
// windows.h first: the shell headers rely on its definitions.
#include <shobjidl.h>
#include <wrl/client.h>

#include <expected>
#include <optional>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/win32/handles.hpp"

namespace platform::win32 {

// The message id Explorer sends when a window's taskbar button is (re)created.
UINT taskbar_button_created_message();

class TaskbarOverlay {
 public:
  TaskbarOverlay() = default;

  // nullopt removes the overlay. UI thread.
  std::expected<void, std::string> set(HWND window, const std::optional<OverlayIcon>& overlay);
  // On TaskbarButtonCreated: the taskbar object is made afresh and the overlay
  // (if any) given again.
  std::expected<void, std::string> button_created(HWND window);
  HICON icon() const { return icon_.get(); }
  const std::wstring& description() const { return description_; }

 private:
  std::expected<void, std::string> apply(HWND window);
  std::expected<void, std::string> taskbar();

  std::wstring description_;
  Microsoft::WRL::ComPtr<ITaskbarList3> taskbar_;
  UniqueIcon icon_;
};

}  // namespace platform::win32
