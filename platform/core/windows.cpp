// The core's side of each window: its hooks, readiness and the requests queued
// until then, permission decisions, and its end.
#include <utility>

#include "platform/core/app_core.hpp"

namespace platform {

std::pair<NavigationHook, PageLoadHook> AppCore::window_hooks(const std::string& label) {
  MutexLock lock(windows_mutex);
  auto it = windows.find(label);
  if (it == windows.end()) return {};
  return {it->second.navigation, it->second.page_load};
}

void AppCore::window_closed(const std::string& label) {
  PLATFORM_ASSERT_UI_THREAD(ui_thread());
  std::optional<WindowRecord> gone;
  bool last = false;
  {
    MutexLock lock(windows_mutex);
    auto it = windows.find(label);
    if (it != windows.end()) {
      gone = std::move(it->second);
      windows.erase(it);
    }
    last = windows.empty();
  }
  if (last) backend->quit();
}

void AppCore::on_window(const std::string& label, std::function<void(BackendWindow&)> action) {
  PLATFORM_ASSERT_UI_THREAD(ui_thread());
  BackendWindow* window = nullptr;
  {
    MutexLock lock(windows_mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return;  // gone: the request is dropped
    if (!it->second.ready || !it->second.window) {
      it->second.waiting.push_back(std::move(action));
      return;
    }
    window = it->second.window.get();
  }
  // Windows are removed on the UI thread only, so the pointer outlives this call.
  action(*window);
}

void AppCore::window_ready(const std::string& label, std::expected<void, std::string> outcome) {
  PLATFORM_ASSERT_UI_THREAD(ui_thread());
  if (!outcome) {
    bool was_ready = false;  // then its engine gave up later, while it ran
    {
      MutexLock lock(windows_mutex);
      auto it = windows.find(label);
      was_ready = it != windows.end() && it->second.ready;
    }
    fail_run("the window `" + label +
             (was_ready ? "` stopped working: " : "` could not be created: ") + outcome.error());
    return;
  }
  // Requests run one at a time, outside the lock; one may queue another (it
  // then runs after those already waiting, as it would have without the wait).
  while (true) {
    std::function<void(BackendWindow&)> action;
    BackendWindow* window = nullptr;
    {
      MutexLock lock(windows_mutex);
      auto it = windows.find(label);
      if (it == windows.end()) return;
      if (it->second.waiting.empty() || !it->second.window) {
        it->second.ready = true;
        return;
      }
      action = std::move(it->second.waiting.front());
      it->second.waiting.pop_front();
      window = it->second.window.get();
    }
    action(*window);
  }
}

void AppCore::decide_permission(const std::string& label, const PermissionRequest& request,
                                PermissionSettle settle) {
  std::string trusted;
  BackendWindow* window = nullptr;
  {
    MutexLock lock(windows_mutex);
    auto it = windows.find(label);
    if (it != windows.end()) {
      trusted = it->second.trusted_origin;
      if (it->second.ready) window = it->second.window.get();
    }
  }
  const PermissionVerdict verdict =
      window ? permissions.verdict(request, trusted) : PermissionVerdict::Deny;
  if (verdict != PermissionVerdict::Ask) return settle(verdict == PermissionVerdict::Allow);
  if (!permissions.wait_for_answer(request, std::move(settle))) return;  // asked already
  std::weak_ptr<AppCore> weak = self;
  window->ask_permission(
      request, [weak, request, once = std::make_shared<bool>(false)](std::optional<bool> allow) {
        if (std::exchange(*once, true)) return;
        auto app = weak.lock();
        if (!app) return;
        for (auto& each : app->permissions.answered(request, allow)) each(allow.value_or(false));
      });
}

void AppCore::renderer_gone(const std::string& label, const std::string& reason) {
  PLATFORM_ASSERT_UI_THREAD(ui_thread());
  BackendWindow* window = nullptr;
  {
    MutexLock lock(windows_mutex);
    auto it = windows.find(label);
    if (it == windows.end() || !it->second.window) return;
    if (!it->second.crashes.renderer_gone(label, reason)) return;
    window = it->second.window.get();
  }
  // Windows are removed on the UI thread only, so the pointer outlives this call.
  window->reload();
}

void AppCore::close_windows() {
  PLATFORM_ASSERT_UI_THREAD(ui_thread());
  decltype(windows) gone;
  {
    MutexLock lock(windows_mutex);
    gone.swap(windows);
  }
  // Outside the lock: a window's end may call back into the core.
  gone.clear();
}

}  // namespace platform
