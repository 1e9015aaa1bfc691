/*
 * Keeps a window's overlay icon and description and gives them to the taskbar through a COM object
 * created on first use. set stores the new state and then applies it; button_created drops the COM
 * object and applies the stored icon again, if there is one. COM must already be initialised on
 * the calling thread.
 */
#include "platform/win32/taskbar_overlay.hpp"

#include "platform/win32/icon_image.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {

UINT taskbar_button_created_message() {
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

std::expected<void, std::string> TaskbarOverlay::taskbar() {
  if (taskbar_) return {};
  Microsoft::WRL::ComPtr<ITaskbarList3> list;
  HRESULT hr =
      ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list));
  if (FAILED(hr)) return std::unexpected(hresult_text("cannot reach the taskbar", hr));
  hr = list->HrInit();
  if (FAILED(hr)) return std::unexpected(hresult_text("the taskbar did not start", hr));
  // Kept once HrInit has succeeded and not before, so after a failure the next call starts afresh.
  taskbar_ = std::move(list);
  return {};
}

std::expected<void, std::string> TaskbarOverlay::set(HWND window,
                                                     const std::optional<OverlayIcon>& overlay) {
  if (overlay) {
    // Converted before the members change: an image that fails leaves the previous icon and
    // description in place.
    auto icon = icon_from_image(overlay->image);
    if (!icon) return std::unexpected(icon.error());
    icon_ = std::move(*icon);
    description_ = to_wide(overlay->description);
  } else {
    icon_.reset();
    description_.clear();
  }
  // If this fails the new state stays stored, and button_created applies it again.
  return apply(window);
}

std::expected<void, std::string> TaskbarOverlay::button_created(HWND window) {
  taskbar_.Reset();
  if (!icon_) return {};
  return apply(window);
}

std::expected<void, std::string> TaskbarOverlay::apply(HWND window) {
  if (auto ready = taskbar(); !ready) return ready;
  // The taskbar copies the icon, so ours may go whenever it is replaced.
  const HRESULT hr =
      taskbar_->SetOverlayIcon(window, icon_.get(), icon_ ? description_.c_str() : nullptr);
  if (FAILED(hr)) return std::unexpected(hresult_text("cannot set the overlay icon", hr));
  return {};
}

}  // namespace platform::win32
