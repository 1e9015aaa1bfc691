// The core's side of a failed main-frame load: the window's hook chooses what
// shows in its place, and the page calls of that content are refused.
#include "platform/core/app_core.hpp"
#include "platform/core/log.hpp"

namespace platform {

void AppCore::load_failed(const std::string& label, const LoadFailure& failure) {
  PLATFORM_ASSERT_UI_THREAD(ui_thread());
  LoadFailureHook hook;
  {
    MutexLock lock(windows_mutex);
    auto it = windows.find(label);
    if (it == windows.end() || !it->second.window) return;
    hook = it->second.load_failure;
  }
  if (!hook) return;
  std::optional<std::string> html = hook(failure);
  if (!html) return;
  BackendWindow* window = nullptr;
  {
    MutexLock lock(windows_mutex);
    auto it = windows.find(label);
    if (it == windows.end() || !it->second.window) return;
    // Marked before it shows: no call of the content can come earlier.
    it->second.alternate_shown = true;
    window = it->second.window.get();
  }
  // Windows are removed on the UI thread only, so the pointer outlives this call.
  if (auto shown = window->show_alternate_content(failure.url, *html); !shown) {
    log_line("[platform] the page in place of " + failure.url +
             " cannot be shown: " + shown.error());
  }
}

void AppCore::page_load_started(const std::string& label) {
  MutexLock lock(windows_mutex);
  auto it = windows.find(label);
  if (it != windows.end()) it->second.alternate_shown = false;
}

bool AppCore::shows_alternate_content(const std::string& label) {
  MutexLock lock(windows_mutex);
  auto it = windows.find(label);
  return it != windows.end() && it->second.alternate_shown;
}

}  // namespace platform
