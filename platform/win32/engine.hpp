// The web engine as the window sees it. One implementation talks to WebView2
// (webview2_engine.cpp and its webview2_* helpers, the only files that include
// WebView2.h); tests put a fake in its place and play the engine themselves.
//
// Every call and every event happens on the UI thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/backend.hpp"

namespace platform::win32 {

// A request of the page for a URL of the bridge scheme.
struct EngineRequest {
  std::string method;
  std::string url;
  std::optional<std::string> origin_header;  // set by the engine, not writable by the page
  std::string body;
  std::string document_url;  // the web view's top-level document, from the engine
};

struct EngineResponse {
  unsigned status = 200;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
};
// Answers one request, once.
using EngineRespond = std::function<void(EngineResponse)>;

struct EnginePermission {
  std::string url;  // of the document that asks
  std::vector<PermissionKind> kinds;
};

struct EngineEvents {
  // A main-frame navigation or one of its redirects is about to start: false cancels it.
  std::function<bool(const NavigationRequest&)> navigation_starting;
  // The new document of navigation `id` has begun to load / navigation `id`
  // is over (also one that was cancelled or superseded).
  std::function<void(const std::string& url, uint64_t id)> content_loading;
  // `succeeded` false: the load failed (network, TLS, an HTTP error) and the
  // engine shows its error page; `web_error` is its COREWEBVIEW2_WEB_ERROR_STATUS.
  std::function<void(const std::string& url, uint64_t id, bool succeeded, int web_error)>
      navigation_completed;
  // Raised just before navigation_completed for a navigation that failed (not
  // for one that was cancelled or superseded): why, in the core's terms.
  std::function<void(const LoadFailure& failure, uint64_t id)> navigation_failed;
  // The page asked for a new window; the engine opens none.
  std::function<void(const NewWindowRequest&)> new_window;
  std::function<void(const EnginePermission&, PermissionSettle)> permission;
  std::function<void(EngineRequest, EngineRespond)> bridge_request;
  // The main frame's renderer process exited; `what` says how. The engine has
  // put an error page in its place; a reload brings the page back.
  std::function<void(const std::string& what)> renderer_gone;
  // The renderer does not respond. Raised again every few seconds for as long
  // as that lasts; it may respond again, and then simply stops being raised.
  std::function<void()> renderer_unresponsive;
  // The browser process went: the web view is closed for good and this engine
  // can do nothing more.
  std::function<void()> browser_gone;
  // After browser_gone: every process of the old engine has ended and its user
  // data folder is free for a new one.
  std::function<void()> browser_exited;
  // The page started a download: the full path of the file to write, or
  // nullopt to cancel it. The engine shows it in its own download flyout.
  std::function<std::optional<std::string>(const DownloadRequest&)> download_starting;
  // A download that download_starting accepted has ended.
  std::function<void(const DownloadEnd&)> download_ended;
};

struct EngineSettings {
  std::wstring user_data_dir;
  // Added before the first navigation starts, in this order; the engine runs
  // them in every frame (the core has made them keep out of frames).
  std::vector<std::string> document_scripts;
  std::string bridge_scheme;                       // e.g. "ipc"
  std::vector<std::string> bridge_caller_origins;  // the pages that may reach it
  // F12, Ctrl+Shift+I and the menu's Inspect; browser keys (F5, Ctrl+R,
  // Ctrl+P, Ctrl+F, ...) are off either way, editing keys always on.
  bool developer_tools = false;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual void navigate(const std::string& url) = 0;
  // A new document made of `html` (its origin is about:blank), through
  // NavigationStarting, ContentLoading and NavigationCompleted like any other.
  virtual void navigate_to_string(const std::string& html) = 0;
  virtual void reload() = 0;
  virtual void set_bounds(const RECT& bounds) = 0;
  virtual void close() = 0;
  // The window moved (the engine places its popups and the IME by it) or
  // took the keyboard focus (which belongs to the page then).
  virtual void parent_moved() {}
  virtual void take_focus() {}
};

// The engine or why there is none. The WebView2 Runtime being absent or too
// old is told apart, as the user can do something about it.
struct EngineFailure {
  std::string message;
  bool runtime_missing = false;
  // Set when a runtime is installed but older than the build needs.
  std::string installed_version;
  std::string needed_version;
};
using EngineReady = std::function<void(std::expected<std::unique_ptr<Engine>, EngineFailure>)>;

// Starts making an engine inside `parent`. `ready` runs once on the UI thread,
// perhaps before this returns. `events` stay valid until the engine is gone.
using EngineFactory = std::function<void(HWND parent, const EngineSettings& settings,
                                         std::shared_ptr<EngineEvents> events, EngineReady ready)>;

}  // namespace platform::win32
