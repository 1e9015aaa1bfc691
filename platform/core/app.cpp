#include "platform/core/app.hpp"

#include "platform/core/app_inner.hpp"
#include "platform/core/ui_call.hpp"

namespace platform {
namespace {

std::expected<void, std::string> gone() {
  return std::unexpected(std::string("the application has ended"));
}

}  // namespace

Window::Window(std::weak_ptr<AppInner> app, std::string label)
    : app_(std::move(app)), label_(std::move(label)) {}

std::expected<void, std::string> Window::on_ui(std::function<void(BackendWindow&)> action) const {
  auto app = app_.lock();
  if (!app) return gone();
  std::weak_ptr<AppInner> weak = app;
  return app->backend->post([weak, label = label_, action = std::move(action)]() mutable {
    if (auto inner = weak.lock()) inner->on_window(label, std::move(action));
  });
}

std::expected<void, std::string> Window::set_title(std::string title) const {
  return on_ui([title = std::move(title)](BackendWindow& w) { w.set_title(title); });
}
std::expected<void, std::string> Window::set_overlay_icon(
    std::optional<OverlayIcon> overlay) const {
  return on_ui([overlay = std::move(overlay)](BackendWindow& w) { w.set_overlay_icon(overlay); });
}
std::expected<void, std::string> Window::unminimize() const {
  return on_ui([](BackendWindow& w) { w.unminimize(); });
}
std::expected<void, std::string> Window::focus() const {
  return on_ui([](BackendWindow& w) { w.focus(); });
}
std::expected<void, std::string> Window::navigate(std::string url) const {
  return on_ui([url = std::move(url)](BackendWindow& w) { (void)w.navigate(url); });
}

void* AppHandle::state_by_type(std::type_index type) const {
  auto it = inner_->states.find(type);
  return it == inner_->states.end() ? nullptr : it->second.get();
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(inner_->windows_mutex);
  if (inner_->windows.find(label) == inner_->windows.end()) return std::nullopt;
  return Window(inner_, std::string(label));
}

std::expected<void, std::string> AppHandle::run_on_ui(std::function<void()> task) const {
  return inner_->backend->post(std::move(task));
}

std::expected<void, std::string> AppHandle::open_outside(const std::string& url) const {
  return inner_->open_outside(url);
}

void AppHandle::emit(const std::string& event, const Json& payload) const {
  inner_->events.emit(event, payload);
}

uint64_t AppHandle::listen(const std::string& event, EventListener listener) const {
  return inner_->events.listen(event, std::move(listener));
}

void AppHandle::unlisten(uint64_t id) const {
  inner_->events.unlisten(id);
}

std::expected<std::optional<std::vector<std::string>>, std::string> AppHandle::deep_link_current()
    const {
  std::lock_guard lock(inner_->links_mutex);
  if (!inner_->deep_links_enabled) {
    return std::unexpected(std::string("the deep-link plugin is not registered"));
  }
  return inner_->launch_links;
}

std::expected<void, std::string> AppHandle::spawn(std::function<void()> task, TaskLane lane) const {
  return inner_->tasks.spawn(std::move(task), lane);
}

const Context& AppHandle::context() const {
  return inner_->context;
}

void AppHandle::exit() const {
  inner_->backend->quit();
}

std::expected<void, std::string> AppInner::open_outside(const std::string& url) {
  if (std::this_thread::get_id() == ui_thread) return backend->open_outside(url);
  std::weak_ptr<AppInner> weak = self;
  return call_on_ui(*backend, [weak, url]() -> std::expected<void, std::string> {
    auto app = weak.lock();
    if (!app) return gone();
    return app->backend->open_outside(url);
  });
}

void AppInner::fail_run(std::string error) {
  {
    std::lock_guard lock(failure_mutex);
    if (!run_failure) run_failure = std::move(error);
  }
  backend->quit();
}

}  // namespace platform
