// One native window with its web view: the Win32 side (window, DPI, icon,
// title, taskbar overlay) and the glue between the engine's events and the
// core's. WebView2 is made asynchronously: the window exists at once and
// reports WindowEvents::ready when its engine is there (or could not be made).
#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/core/bridge_protocol.hpp"
#include "platform/win32/engine.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/taskbar_overlay.hpp"
#include "platform/win32/ui_queue.hpp"

namespace platform::win32 {

// Asks the user about `request` and answers once.
using PermissionPrompt =
    std::function<void(HWND owner, const PermissionRequest& request, PermissionAnswer answer)>;

struct WebWindowDeps {
  std::shared_ptr<UiQueue> ui;
  EngineFactory engine;
  std::wstring user_data_dir;
  std::string bridge_scheme = std::string(IPC_SCHEME);
  PermissionPrompt ask_permission;
  // The engine could not be made: tells the user `message` under the window's
  // title (the window will never show anything; the run ends with the same text).
  std::function<void(const std::string& caption, const std::string& message)> tell_engine_failure;
};

// What the user and the run are told when the engine cannot be made.
std::string engine_failure_text(const EngineFailure& failure);

class WebWindow final : public BackendWindow {
 public:
  // UI thread. Shows the window; the start URL loads once the engine is ready.
  static std::expected<std::unique_ptr<WebWindow>, std::string> create(const WindowOptions& options,
                                                                       WindowEvents events,
                                                                       WebWindowDeps deps);
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow() override;

  void set_title(const std::string& title) override;
  void set_overlay_icon(const std::optional<OverlayIcon>& overlay) override;
  void unminimize() override;
  void focus() override;
  std::expected<void, std::string> navigate(const std::string& url) override;
  void reload() override;
  void ask_permission(const PermissionRequest& request, PermissionAnswer answer) override;

  HWND handle() const { return window_; }
  const TaskbarOverlay& overlay() const { return overlay_; }

 private:
  WebWindow(const WindowOptions& options, WindowEvents events, WebWindowDeps deps);
  std::expected<void, std::string> build(const WindowOptions& options);
  void start_engine(const WindowOptions& options);
  std::shared_ptr<EngineEvents> engine_events();
  void engine_made(std::expected<std::unique_ptr<Engine>, EngineFailure> made);
  void with_engine(std::function<void(Engine&)> action);
  void fit_engine();

  bool navigation_starting(const NavigationRequest& navigation);
  void content_loading(const std::string& url, uint64_t id);
  void navigation_completed(const std::string& url, uint64_t id);
  void permission(const EnginePermission& request, PermissionSettle settle);
  void renderer_gone(const std::string& what);

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void destroyed();

  std::string label_;
  std::string title_;
  Size min_inner_;
  Image fallback_icon_;
  WindowEvents events_;
  WebWindowDeps deps_;
  HWND window_ = nullptr;
  UniqueIcon own_icon_;  // when the executable has no icon resource
  TaskbarOverlay overlay_;
  std::unique_ptr<Engine> engine_;
  std::deque<std::function<void(Engine&)>> waiting_;
  std::optional<uint64_t> loading_;  // the navigation whose content is loading
  // Engine callbacks that come after the window has gone find this expired.
  std::shared_ptr<WebWindow*> self_;
};

// Logical pixels at `dpi` (96 is 100 %).
int scale_for_dpi(uint32_t logical, UINT dpi);
// The outer size of a window whose client area is `inner` logical pixels.
SIZE outer_size_for(Size inner, UINT dpi, DWORD style, DWORD ex_style);

}  // namespace platform::win32
