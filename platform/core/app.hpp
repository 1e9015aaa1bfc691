// The application as the shell programs against it: handle, windows, state,
// events, deep links, tasks. Engine details live behind Backend (backend.hpp).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/core/backend.hpp"
#include "platform/core/image.hpp"
#include "platform/core/json.hpp"
#include "platform/core/task_pool.hpp"

namespace platform {

struct AppCore;
struct Context;
class AppHandle;

// Emitted (on the UI thread) when the system's network comes and goes, with the
// payload {"available": true|false}, by backends that watch the network.
inline constexpr std::string_view NETWORK_CHANGED_EVENT = "platform://network-changed";

// Whether `url` is one a window may be sent to: an absolute URL (the WHATWG
// URL parser's verdict, with its reason when it is not).
std::expected<void, std::string> navigable(const std::string& url);

// A window by label. Any thread. Every request is queued to the UI thread and
// never awaited; requests made before the window's engine is ready run there
// once it is, in order; a request for a window that has gone meanwhile is
// dropped.
class Window {
 public:
  const std::string& label() const { return label_; }
  std::expected<void, std::string> set_title(std::string title) const;
  // nullopt removes the overlay.
  std::expected<void, std::string> set_overlay_icon(std::optional<OverlayIcon> overlay) const;
  std::expected<void, std::string> unminimize() const;
  std::expected<void, std::string> focus() const;
  // Fails at once for a URL that is not absolute (navigable), with the parser's reason.
  std::expected<void, std::string> navigate(std::string url) const;

 private:
  friend class AppHandle;
  Window(std::weak_ptr<AppCore> app, std::string label);
  std::expected<void, std::string> on_ui(std::function<void(BackendWindow&)> action) const;
  std::weak_ptr<AppCore> app_;
  std::string label_;
};

// True lets the navigation go on, false cancels it. UI thread.
using NavigationHook = std::function<bool(const NavigationRequest& request)>;
// UI thread.
using PageLoadHook = std::function<void(const std::string& url, PageLoadEvent)>;
// A main-frame load failed: the HTML to show in its place (the engine's
// alternative content, with no bridge and no grants), or nullopt to let the
// engine show what it would. UI thread.
using LoadFailureHook = std::function<std::optional<std::string>(const LoadFailure& failure)>;
// A page asked for a new window. The platform never opens a second window;
// the hook decides what becomes of the request instead (opened outside, handled
// like a navigation, or dropped). UI thread.
using NewWindowHook = std::function<void(const NewWindowRequest& request)>;
using EventListener = std::function<void(const Json& payload)>;

// Cheap to copy, usable on any thread (each call says otherwise where it must).
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  template <class T>
  T* try_state() const {
    return static_cast<T*>(state_by_type(std::type_index(typeid(T))));
  }

  std::optional<Window> get_window(std::string_view label) const;
  // Any thread; fails once the UI loop is gone.
  std::expected<void, std::string> run_on_ui(std::function<void()> task) const;
  // Any thread. The backend is asked on the UI thread; from another thread the
  // call waits for that (an error when the loop ends first).
  std::expected<void, std::string> open_outside(const std::string& url) const;

  void emit(const std::string& event, const Json& payload) const;
  uint64_t listen(const std::string& event, EventListener listener) const;
  void unlisten(uint64_t id) const;

  // Deep links the process was started with: nullopt when there are none.
  std::expected<std::optional<std::vector<std::string>>, std::string> deep_link_current() const;

  // Runs `task` on the task pool (command bodies that block), in `lane`. Fails
  // when the pool is shutting down.
  std::expected<void, std::string> spawn(std::function<void()> task,
                                         TaskLane lane = TaskLane::Ordinary) const;

  // The user's download folder; an error when the system has none. UI thread.
  std::expected<std::string, std::string> download_folder() const;
  // Whether the engine tells the user of downloads itself. Any thread.
  bool engine_tells_of_downloads() const;
  // A desktop notification with the application's name and icon. UI thread.
  std::expected<void, std::string> notify_download(const DownloadNotice& notice) const;

  const Context& context() const;
  // Ends the UI loop; `run` then returns. Any thread.
  void exit() const;

  AppCore& core() const { return *core_; }

 private:
  void* state_by_type(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

// Builds the one kind of window the platform makes: a native window whose web
// view loads a remote page. The hooks run on the UI thread.
class WebviewWindowBuilder {
 public:
  WebviewWindowBuilder(AppHandle app, std::string label, std::string external_url);
  // Runs in every top-level document before its own scripts, never in frames,
  // after the page side of the bridge.
  WebviewWindowBuilder& initialization_script(std::string script);
  WebviewWindowBuilder& title(std::string title);
  WebviewWindowBuilder& inner_size(uint32_t width, uint32_t height);
  WebviewWindowBuilder& min_inner_size(uint32_t width, uint32_t height);
  // Every main-frame navigation, also those that never reach the network.
  WebviewWindowBuilder& on_navigation(NavigationHook hook);
  WebviewWindowBuilder& on_page_load(PageLoadHook hook);
  // Without one, http, https and mailto targets go to the system and anything
  // else is dropped.
  WebviewWindowBuilder& on_new_window(NewWindowHook hook);
  // Downloads the window's pages start: the hook decides each one (without it
  // every download is refused); the end hook hears how each accepted one ended.
  WebviewWindowBuilder& on_download(DownloadHook hook);
  WebviewWindowBuilder& on_download_end(DownloadEndHook hook);
  // Without one, the engine shows its own error page.
  WebviewWindowBuilder& on_load_failure(LoadFailureHook hook);
  // UI thread (the setup routine). The window is usable at once; an engine that becomes
  // ready later gets the queued requests then, and one that fails to become
  // ready ends `run` with an error.
  std::expected<Window, std::string> build();

 private:
  AppHandle app_;
  WindowOptions options_;
  std::string init_script_;
  NavigationHook navigation_;
  PageLoadHook page_load_;
  NewWindowHook new_window_;
  DownloadHook download_;
  DownloadEndHook download_end_;
  LoadFailureHook load_failure_;
};

}  // namespace platform
