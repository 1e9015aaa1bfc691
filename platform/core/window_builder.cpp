#include "platform/core/app.hpp"
#include "platform/core/app_inner.hpp"

namespace platform {

WebviewWindowBuilder::WebviewWindowBuilder(AppHandle app, std::string label,
                                           std::string external_url)
    : app_(std::move(app)) {
  spec_.label = std::move(label);
  spec_.url = std::move(external_url);
  spec_.inner_size = {800, 600};
}

WebviewWindowBuilder& WebviewWindowBuilder::initialization_script(std::string script) {
  spec_.init_script = std::move(script);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::title(std::string title) {
  spec_.title = std::move(title);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::inner_size(uint32_t width, uint32_t height) {
  spec_.inner_size = {width, height};
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(uint32_t width, uint32_t height) {
  spec_.min_inner_size = Size{width, height};
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(NavigationHook hook) {
  navigation_ = std::move(hook);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}

std::expected<Window, std::string> WebviewWindowBuilder::build() {
  AppInner& inner = app_.inner();
  {
    std::lock_guard lock(inner.windows_mutex);
    if (inner.windows.contains(spec_.label)) {
      return std::unexpected("a window with the label `" + spec_.label + "` already exists");
    }
  }
  spec_.icon = inner.context.default_window_icon;
  std::weak_ptr<AppInner> weak = inner.self;
  const std::string label = spec_.label;
  WindowEvents events;
  events.navigation = [weak, label](const std::string& url) {
    auto app = weak.lock();
    NavigationHook hook;
    if (app) hook = app->window_hooks(label).first;
    return !hook || hook(url);
  };
  events.page_load = [weak, label](const std::string& url, PageLoadEvent kind) {
    auto app = weak.lock();
    PageLoadHook hook;
    if (app) hook = app->window_hooks(label).second;
    if (hook) hook(url, kind);
  };
  events.invoke = [weak](Invocation call, Responder reply) {
    if (auto app = weak.lock()) app->dispatch(std::move(call), std::move(reply));
  };
  // New windows are never opened; the page's wish goes where a cancelled link would.
  events.new_window = [weak](const std::string& url) {
    if (auto app = weak.lock()) app->open_new_window_target(url);
  };
  events.closed = [weak, label] {
    if (auto app = weak.lock()) app->window_closed(label);
  };
  auto window = inner.backend->create_window(spec_, std::move(events));
  if (!window) return std::unexpected(window.error());
  {
    std::lock_guard lock(inner.windows_mutex);
    inner.windows.emplace(label, AppInner::WindowRecord{std::move(*window), std::move(navigation_),
                                                        std::move(page_load_)});
  }
  return app_.get_window(label).value();
}

}  // namespace platform

namespace platform {

std::pair<NavigationHook, PageLoadHook> AppInner::window_hooks(const std::string& label) {
  std::lock_guard lock(windows_mutex);
  auto it = windows.find(label);
  if (it == windows.end()) return {};
  return {it->second.navigation, it->second.page_load};
}

void AppInner::window_closed(const std::string& label) {
  std::optional<WindowRecord> gone;
  bool last = false;
  {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    if (it != windows.end()) {
      gone = std::move(it->second);
      windows.erase(it);
    }
    last = windows.empty();
  }
  if (last) backend->quit();
}

}  // namespace platform
