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
  events.navigation = [hook = navigation_](const std::string& url) { return !hook || hook(url); };
  events.page_load = [hook = page_load_](const std::string& url, PageLoadEvent kind) {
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
    auto app = weak.lock();
    if (!app) return;
    std::unique_ptr<BackendWindow> gone;
    bool last = false;
    {
      std::lock_guard lock(app->windows_mutex);
      auto it = app->windows.find(label);
      if (it != app->windows.end()) {
        gone = std::move(it->second);
        app->windows.erase(it);
      }
      last = app->windows.empty();
    }
    if (last) app->backend->quit();
  };
  auto window = inner.backend->create_window(spec_, std::move(events));
  if (!window) return std::unexpected(window.error());
  {
    std::lock_guard lock(inner.windows_mutex);
    inner.windows.emplace(label, std::move(*window));
  }
  return app_.get_window(label).value();
}

}  // namespace platform
