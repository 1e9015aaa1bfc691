#include "platform/core/app.hpp"
#include "platform/core/app_inner.hpp"
#include "platform/core/bridge_protocol.hpp"
#include "platform/core/bridge_script.hpp"
#include "platform/core/origin.hpp"

namespace platform {

WebviewWindowBuilder::WebviewWindowBuilder(AppHandle app, std::string label,
                                           std::string external_url)
    : app_(std::move(app)) {
  spec_.label = std::move(label);
  spec_.url = std::move(external_url);
  spec_.inner_size = {800, 600};
}

WebviewWindowBuilder& WebviewWindowBuilder::initialization_script(std::string script) {
  init_script_ = std::move(script);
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
WebviewWindowBuilder& WebviewWindowBuilder::on_new_window(NewWindowHook hook) {
  new_window_ = std::move(hook);
  return *this;
}

namespace {

WindowEvents window_events(const std::weak_ptr<AppInner>& weak, const std::string& label) {
  WindowEvents events;
  events.ready = [weak, label](std::expected<void, std::string> outcome) {
    if (auto app = weak.lock()) app->window_ready(label, std::move(outcome));
  };
  events.navigation = [weak, label](const NavigationRequest& request) {
    auto app = weak.lock();
    NavigationHook hook;
    if (app) hook = app->window_hooks(label).first;
    return !hook || hook(request);
  };
  events.page_load = [weak, label](const std::string& url, PageLoadEvent kind) {
    auto app = weak.lock();
    PageLoadHook hook;
    if (app) hook = app->window_hooks(label).second;
    if (hook) hook(url, kind);
  };
  events.page_call = [label, steps = page_call_steps(weak)](PageCallRequest request,
                                                            PageCallAnswer answer) {
    serve_page_call(steps, label, std::move(request), std::move(answer));
  };
  events.invoke = [weak](Invocation call, Responder reply) {
    if (auto app = weak.lock()) app->dispatch(std::move(call), std::move(reply));
  };
  // New windows are never opened; the page's wish goes where a cancelled link would.
  events.new_window = [weak, label](const NewWindowRequest& request) {
    if (auto app = weak.lock()) app->open_new_window_target(label, request);
  };
  events.permission = [weak, label](const PermissionRequest& request, PermissionSettle settle) {
    auto app = weak.lock();
    if (!app) return settle(false);
    app->decide_permission(label, request, std::move(settle));
  };
  events.closed = [weak, label] {
    if (auto app = weak.lock()) app->window_closed(label);
  };
  return events;
}

std::vector<std::string> init_scripts(const AppInner& inner, const Backend& backend,
                                      const std::string& script) {
  std::vector<std::string> scripts;
  // The bridge first, so that the initialization script may already use it.
  scripts.push_back(bridge_script(inner.bridge_name, bridge_endpoint()));
  if (!script.empty()) scripts.push_back(script);
  if (backend.injects_into_frames()) {
    for (auto& each : scripts) each = top_level_only(each);
  }
  return scripts;
}

}  // namespace

std::expected<Window, std::string> WebviewWindowBuilder::build() {
  AppInner& inner = app_.inner();
  {
    std::lock_guard lock(inner.windows_mutex);
    if (inner.windows.contains(spec_.label)) {
      return std::unexpected("a window with the label `" + spec_.label + "` already exists");
    }
  }
  spec_.icon = inner.context.default_window_icon;
  spec_.init_scripts = init_scripts(inner, *inner.backend, init_script_);
  const std::string label = spec_.label;
  const bool later = inner.backend->creates_windows_later();
  {
    // The record comes first: a backend may report events (even readiness)
    // while create_window runs.
    std::lock_guard lock(inner.windows_mutex);
    AppInner::WindowRecord record;
    record.navigation = std::move(navigation_);
    record.page_load = std::move(page_load_);
    record.new_window = std::move(new_window_);
    record.trusted_origin = origin_of(spec_.url).value_or("");
    record.ready = !later;
    inner.windows.emplace(label, std::move(record));
  }
  auto window = inner.backend->create_window(spec_, window_events(inner.self, label));
  std::unique_lock lock(inner.windows_mutex);
  auto it = inner.windows.find(label);
  if (!window) {
    if (it != inner.windows.end()) inner.windows.erase(it);
    return std::unexpected(window.error());
  }
  if (it == inner.windows.end()) {
    return std::unexpected("the window `" + label + "` was closed while it was being created");
  }
  it->second.window = std::move(*window);
  const bool ready = it->second.ready;
  lock.unlock();
  // Requests queued while the engine started (a backend may report readiness
  // from inside create_window) run now, before any later one.
  if (ready) inner.window_ready(label, {});
  return app_.get_window(label).value();
}

}  // namespace platform
