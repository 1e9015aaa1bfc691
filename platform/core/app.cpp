#include "platform/core/app.hpp"

#include "platform/core/app_inner.hpp"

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
  return app->backend->post([weak, label = label_, action = std::move(action)] {
    auto inner = weak.lock();
    if (!inner) return;
    BackendWindow* window = nullptr;
    {
      std::lock_guard lock(inner->windows_mutex);
      auto it = inner->windows.find(label);
      if (it != inner->windows.end()) window = it->second.window.get();
    }
    // Windows are removed on the UI thread only, so the pointer outlives this task.
    if (window) action(*window);
  });
}

std::expected<void, std::string> Window::set_title(std::string title) const {
  return on_ui([title = std::move(title)](BackendWindow& w) { w.set_title(title); });
}
std::expected<void, std::string> Window::set_overlay_icon(std::optional<Image> image) const {
  return on_ui([image = std::move(image)](BackendWindow& w) { w.set_overlay_icon(image); });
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
  return inner_->backend->open_outside(url);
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

std::expected<void, std::string> AppHandle::spawn(std::function<void()> task) const {
  return inner_->tasks.spawn(std::move(task));
}

const Context& AppHandle::context() const {
  return inner_->context;
}

void AppHandle::exit() const {
  inner_->backend->quit();
}

}  // namespace platform
