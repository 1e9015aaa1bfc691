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
#include <vector>

#include "platform/core/backend.hpp"
#include "platform/win32/engine.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/taskbar_overlay.hpp"
#include "platform/win32/ui_queue.hpp"
#include "platform/win32/unresponsive_watch.hpp"

namespace platform::win32 {

// Asks the user about `request` and answers once.
using PermissionPrompt =
    std::function<void(HWND owner, const PermissionRequest& request, PermissionAnswer answer)>;

struct WebWindowDeps {
  std::shared_ptr<UiQueue> ui;
  EngineFactory engine;
  std::wstring user_data_dir;
  std::string bridge_scheme = "ipc";
  PermissionPrompt ask_permission;
  // The engine could not be made: tells the user `message` under the window's
  // title (the window will never show anything; the run ends with the same text).
  std::function<void(const std::string& caption, const std::string& message)> tell_engine_failure;
  // The page has not responded for a while: true when the user wants it
  // reloaded. Empty: the backend's task dialog asks.
  std::function<bool(HWND owner)> ask_reload_unresponsive;
  // Empty: the steady clock. Tests step time themselves.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Browser keys are off either way; developer tools only in a debug build.
#ifdef NDEBUG
  bool developer_tools = false;
#else
  bool developer_tools = true;
#endif
};

// A new engine after the browser process ended: at most this many within
// this long, then the program ends.
inline constexpr int MAX_ENGINE_RESTARTS = 3;
inline constexpr auto ENGINE_RESTART_PERIOD = std::chrono::minutes(10);
// The window's timer that looks at an unresponsive renderer once a second.
inline constexpr UINT_PTR UNRESPONSIVE_TIMER = 1;
// Posted to the window to put a permission question to the user outside the
// event that raised it and outside the UI queue's drain.
inline constexpr UINT ASK_PERMISSION_MESSAGE = WM_APP + 20;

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
  std::expected<void, std::string> show_alternate_content(const std::string& url,
                                                          const std::string& html) override;

  HWND handle() const { return window_; }
  // Whether an engine is there (false while one is being made).
  bool has_engine() const { return engine_ != nullptr; }
  const TaskbarOverlay& overlay() const { return overlay_; }

 private:
  WebWindow(const WindowOptions& options, WindowEvents events, WebWindowDeps deps);
  std::expected<void, std::string> build(const WindowOptions& options);
  EngineSettings engine_settings(const WindowOptions& options) const;
  void start_engine();
  std::shared_ptr<EngineEvents> engine_events();
  void engine_made(std::expected<std::unique_ptr<Engine>, EngineFailure> made);
  void fit_engine();
  bool has_focus() const;
  std::chrono::steady_clock::time_point now() const;

  bool navigation_starting(const NavigationRequest& navigation);
  void content_loading(const std::string& url, uint64_t id);
  void navigation_completed(const std::string& url, uint64_t id, bool succeeded);
  void navigation_failed(const LoadFailure& failure, uint64_t id);
  // The core's content in place of a failed load (NavigateToString): its
  // navigation is none of the page's, and reports nothing.
  bool takes_alternate_navigation();
  bool swallows_alternate_event(uint64_t id, bool at_content);
  void permission(const EnginePermission& request, PermissionSettle settle);
  void renderer_gone(const std::string& what);
  void renderer_unresponsive();
  void check_unresponsive();
  void browser_gone();
  void browser_exited();
  void give_up(const std::string& why);
  void ask_next_question();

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
  std::string start_url_;
  EngineSettings engine_settings_;
  int show_command_ = SW_SHOWNORMAL;
  std::unique_ptr<Engine> engine_;
  bool ready_reported_ = false;
  bool restarting_ = false;  // the browser process ended; a new engine is on its way
  std::vector<std::chrono::steady_clock::time_point> restarts_;
  UnresponsiveWatch unresponsive_;
  bool asking_unresponsive_ = false;
  struct Question {
    PermissionRequest request;
    PermissionAnswer answer;
  };
  std::deque<Question> questions_;   // waiting for ASK_PERMISSION_MESSAGE
  std::optional<uint64_t> loading_;  // the navigation whose content is loading
  // The failure the engine told of, for the navigation that completes next.
  std::optional<std::pair<uint64_t, LoadFailure>> failed_;
  bool alternate_asked_ = false;       // NavigateToString called; its NavigationStarting comes
  bool alternate_started_ = false;     // its navigation has started; its content has not loaded
  std::optional<uint64_t> alternate_;  // the navigation showing it
  bool download_started_ = false;      // the latest navigation became a download
  // Engine callbacks that come after the window has gone find this expired.
  std::shared_ptr<WebWindow*> self_;
};

// Logical pixels at `dpi` (96 is 100 %).
int scale_for_dpi(uint32_t logical, UINT dpi);
// The outer size of a window whose client area is `inner` logical pixels.
SIZE outer_size_for(Size inner, UINT dpi, DWORD style, DWORD ex_style);

}  // namespace platform::win32
