#include "platform/core/app.hpp"

#include "platform/core/app_core.hpp"
#include "platform/core/log.hpp"
#include "platform/core/ui_call.hpp"
#include "url/url.hpp"

namespace platform {
namespace {

std::expected<void, std::string> gone() {
  return std::unexpected(std::string("the application has ended"));
}

}  // namespace

std::expected<void, std::string> navigable(const std::string& url) {
  auto parsed = talvoro::url::parse(url);
  if (!parsed) return std::unexpected("cannot navigate to \"" + url + "\": " + parsed.error());
  return {};
}

Window::Window(std::weak_ptr<AppCore> app, std::string label)
    : app_(std::move(app)), label_(std::move(label)) {}

std::expected<void, std::string> Window::on_ui(std::function<void(BackendWindow&)> action) const {
  auto app = app_.lock();
  if (!app) return gone();
  std::weak_ptr<AppCore> weak = app;
  return app->backend->post([weak, label = label_, action = std::move(action)]() mutable {
    if (auto core = weak.lock()) core->on_window(label, std::move(action));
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
  if (auto checked = navigable(url); !checked) return checked;
  // The engine's own refusal comes later, on the UI thread, where no caller waits.
  return on_ui([url = std::move(url), label = label_](BackendWindow& w) {
    if (auto done = w.navigate(url); !done) {
      log_line("[platform] window \"" + label + "\": " + done.error());
    }
  });
}

void* AppHandle::state_by_type(std::type_index type) const {
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second.get();
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  MutexLock lock(core_->windows_mutex);
  if (core_->windows.find(label) == core_->windows.end()) return std::nullopt;
  return Window(core_, std::string(label));
}

std::expected<void, std::string> AppHandle::run_on_ui(std::function<void()> task) const {
  return core_->backend->post(std::move(task));
}

std::expected<void, std::string> AppHandle::open_outside(const std::string& url) const {
  return core_->open_outside(url);
}

void AppHandle::emit(const std::string& event, const Json& payload) const {
  core_->events.emit(event, payload);
}

uint64_t AppHandle::listen(const std::string& event, EventListener listener) const {
  return core_->events.listen(event, std::move(listener));
}

void AppHandle::unlisten(uint64_t id) const {
  core_->events.unlisten(id);
}

std::expected<std::optional<std::vector<std::string>>, std::string> AppHandle::deep_link_current()
    const {
  MutexLock lock(core_->links_mutex);
  if (!core_->deep_links_enabled) {
    return std::unexpected(std::string("the deep-link plugin is not registered"));
  }
  return core_->launch_links;
}

std::expected<void, std::string> AppHandle::spawn(std::function<void()> task, TaskLane lane) const {
  return core_->tasks.spawn(std::move(task), lane);
}

const Context& AppHandle::context() const {
  return core_->context;
}

void AppHandle::exit() const {
  core_->backend->quit();
}

std::expected<void, std::string> AppCore::open_outside(const std::string& url) {
  if (ui_thread().on_ui_thread()) return backend->open_outside(url);
  std::weak_ptr<AppCore> weak = self;
  return call_on_ui(*backend, [weak, url]() -> std::expected<void, std::string> {
    auto app = weak.lock();
    if (!app) return gone();
    return app->backend->open_outside(url);
  });
}

void AppCore::fail_run(std::string error) {
  {
    MutexLock lock(failure_mutex);
    if (!run_failure) run_failure = std::move(error);
  }
  backend->quit();
}

}  // namespace platform
