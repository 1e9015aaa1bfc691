#include "platform/core/app.hpp"
#include "platform/core/app_core.hpp"
#include "platform/core/bridge_protocol.hpp"
#include "platform/core/bridge_script.hpp"
#include "platform/core/download_events.hpp"
#include "platform/core/origin.hpp"

namespace platform {

WebviewWindowBuilder::WebviewWindowBuilder(AppHandle app, std::string label,
                                           std::string external_url)
    : app_(std::move(app)) {
  options_.label = std::move(label);
  options_.url = std::move(external_url);
  options_.inner_size = {800, 600};
}

WebviewWindowBuilder& WebviewWindowBuilder::initialization_script(std::string script) {
  init_script_ = std::move(script);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::title(std::string title) {
  options_.title = std::move(title);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::inner_size(uint32_t width, uint32_t height) {
  options_.inner_size = {width, height};
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(uint32_t width, uint32_t height) {
  options_.min_inner_size = Size{width, height};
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
WebviewWindowBuilder& WebviewWindowBuilder::on_download(DownloadHook hook) {
  download_ = std::move(hook);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_download_end(DownloadEndHook hook) {
  download_end_ = std::move(hook);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_load_failure(LoadFailureHook hook) {
  load_failure_ = std::move(hook);
  return *this;
}

namespace {

std::string alternate_content_calls_nothing(const std::string& label) {
  return "the page shown in window `" + label + "` in place of a failed load may call nothing";
}

WindowEvents window_events(const std::weak_ptr<AppCore>& weak, const std::string& label) {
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
    if (app) {
      if (kind == PageLoadEvent::Started) app->page_load_started(label);
      hook = app->window_hooks(label).second;
    }
    if (hook) hook(url, kind);
  };
  events.load_failed = [weak, label](const LoadFailure& failure) {
    if (auto app = weak.lock()) app->load_failed(label, failure);
  };
  // The core's own content in place of a failed load holds no grant, whatever
  // address the engine gives it.
  events.page_call = [weak, label, steps = page_call_steps(weak)](PageCallRequest request,
                                                                  PageCallAnswer answer) {
    auto app = weak.lock();
    if (app && app->shows_alternate_content(label)) {
      return answer(
          to_http_response(refusal(403, alternate_content_calls_nothing(label)), request.origin));
    }
    serve_page_call(steps, label, std::move(request), std::move(answer));
  };
  events.invoke = [weak, label](Invocation call, Responder reply) {
    auto app = weak.lock();
    if (!app) return;
    if (app->shows_alternate_content(label))
      return reply.error(Json(alternate_content_calls_nothing(label)));
    app->dispatch(std::move(call), std::move(reply));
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
  events.renderer_gone = [weak, label](const std::string& reason) {
    if (auto app = weak.lock()) app->renderer_gone(label, reason);
  };
  add_download_events(events, weak, label);
  return events;
}

std::vector<std::string> init_scripts(const AppCore& core, const Backend& backend,
                                      const std::string& script) {
  std::vector<std::string> scripts;
  // The bridge first, so that the initialization script may already use it.
  scripts.push_back(bridge_script(core.bridge_name, bridge_endpoint()));
  if (!script.empty()) scripts.push_back(script);
  if (backend.injects_into_frames()) {
    for (auto& each : scripts) each = top_level_only(each);
  }
  return scripts;
}

}  // namespace

std::expected<Window, std::string> WebviewWindowBuilder::build() {
  AppCore& core = app_.core();
  PLATFORM_ASSERT_UI_THREAD(core.ui_thread());
  {
    MutexLock lock(core.windows_mutex);
    if (core.windows.contains(options_.label)) {
      return std::unexpected("a window with the label `" + options_.label + "` already exists");
    }
  }
  options_.icon = core.context.default_window_icon;
  options_.init_scripts = init_scripts(core, *core.backend, init_script_);
  const std::string label = options_.label;
  const bool later = core.backend->creates_windows_later();
  {
    // The record comes first: a backend may report events (even readiness)
    // while create_window runs.
    MutexLock lock(core.windows_mutex);
    AppCore::WindowRecord record;
    record.navigation = std::move(navigation_);
    record.page_load = std::move(page_load_);
    record.new_window = std::move(new_window_);
    record.download = std::move(download_);
    record.download_end = std::move(download_end_);
    record.load_failure = std::move(load_failure_);
    record.trusted_origin = origin_of(options_.url).value_or("");
    record.ready = !later;
    core.windows.emplace(label, std::move(record));
  }
  auto window = core.backend->create_window(options_, window_events(core.self, label));
  MutexLock lock(core.windows_mutex);
  auto it = core.windows.find(label);
  if (!window) {
    if (it != core.windows.end()) core.windows.erase(it);
    return std::unexpected(window.error());
  }
  if (it == core.windows.end()) {
    return std::unexpected("the window `" + label + "` was closed while it was being created");
  }
  it->second.window = std::move(*window);
  const bool ready = it->second.ready;
  lock.unlock();
  // Requests queued while the engine started (a backend may report readiness
  // from inside create_window) run now, before any later one.
  if (ready) core.window_ready(label, {});
  return app_.get_window(label).value();
}

}  // namespace platform
