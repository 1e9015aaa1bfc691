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
#include "platform/core/command.hpp"
#include "platform/core/context.hpp"
#include "platform/core/image.hpp"
#include "platform/core/json.hpp"
#include "platform/core/task_pool.hpp"

namespace platform {

struct AppInner;
class AppHandle;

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
  std::expected<void, std::string> navigate(std::string url) const;

 private:
  friend class AppHandle;
  Window(std::weak_ptr<AppInner> app, std::string label);
  std::expected<void, std::string> on_ui(std::function<void(BackendWindow&)> action) const;
  std::weak_ptr<AppInner> app_;
  std::string label_;
};

// True lets the navigation go on, false cancels it. UI thread.
using NavigationHook = std::function<bool(const NavigationRequest& request)>;
// UI thread.
using PageLoadHook = std::function<void(const std::string& url, PageLoadEvent)>;
using EventListener = std::function<void(const Json& payload)>;

// Cheap to copy, usable on any thread (each call says otherwise where it must).
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppInner> inner) : inner_(std::move(inner)) {}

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

  const Context& context() const;
  // Ends the UI loop; `run` then returns. Any thread.
  void exit() const;

  AppInner& inner() const { return *inner_; }

 private:
  void* state_by_type(std::type_index type) const;
  std::shared_ptr<AppInner> inner_;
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
  // UI thread (the setup routine). The window is usable at once; an engine that becomes
  // ready later gets the queued requests then, and one that fails to become
  // ready ends `run` with an error.
  std::expected<Window, std::string> build();

 private:
  AppHandle app_;
  WindowSpec spec_;
  std::string init_script_;
  NavigationHook navigation_;
  PageLoadHook page_load_;
};

}  // namespace platform
