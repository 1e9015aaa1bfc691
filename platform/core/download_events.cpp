/*
 * Connects a window's engine events to the hooks registered for that window, and gives AppHandle
 * access to the backend's download services. The event callbacks hold only a weak reference to the
 * core and the window's label, and look the hooks up anew at each event. A request thus goes from
 * engine to hook and back with a cleaned file name, while an end report is logged if needed and
 * then passed on.
 */
#include "platform/core/download_events.hpp"

#include "platform/core/app.hpp"
#include "platform/core/app_core.hpp"
#include "platform/core/download_files.hpp"
#include "platform/core/log.hpp"

namespace platform {
namespace {

std::string ended_how(const DownloadEnd& end) {
  switch (end.outcome) {
    case DownloadOutcome::Completed:
      return "saved as " + end.file_name;
    case DownloadOutcome::Cancelled:
      return "cancelled";
    case DownloadOutcome::Failed:
      break;
  }
  return "failed";
}

}  // namespace

// Returns copies, so the callers run the hooks after windows_mutex is released and a hook may
// itself use the windows. An unknown label gives two empty hooks.
std::pair<DownloadHook, DownloadEndHook> AppCore::download_hooks(const std::string& label) {
  MutexLock lock(windows_mutex);
  auto it = windows.find(label);
  if (it == windows.end()) return {};
  return {it->second.download, it->second.download_end};
}

void add_download_events(WindowEvents& events, const std::weak_ptr<AppCore>& weak,
                         const std::string& label) {
  events.download =
      [weak, label](const DownloadRequest& request) -> std::expected<DownloadTarget, std::string> {
    auto app = weak.lock();
    // Stays empty when the core is gone, the window is gone or no hook was set; all three refuse
    // the download below.
    DownloadHook hook;
    if (app) hook = app->download_hooks(label).first;
    auto target =
        hook ? hook(request) : std::unexpected(std::string("the window takes no downloads"));
    if (!target) {
      log_line("[platform] the download of " + request.url + " from " + request.page_url +
               " is refused: " + target.error());
      return target;
    }
    // Whatever the hook made of the page's name, the file is created under a safe one.
    target->file_name = safe_file_name(target->file_name);
    return target;
  };
  events.download_ended = [weak, label](const DownloadEnd& end) {
    // Only failures and cancellations are logged here, but the hook below hears of every outcome.
    if (end.outcome != DownloadOutcome::Completed) {
      log_line("[platform] the download of " + end.url + " " + ended_how(end) +
               (end.error.empty() ? "" : ": " + end.error));
    }
    auto app = weak.lock();
    DownloadEndHook hook;
    if (app) hook = app->download_hooks(label).second;
    if (hook) hook(end);
  };
}

std::expected<std::string, std::string> AppHandle::download_folder() const {
  PLATFORM_ASSERT_UI_THREAD(core_->ui_thread());
  DownloadServices* services = core_->backend->download_services();
  if (!services) return std::unexpected(std::string("this system has no download folder"));
  return services->download_folder();
}

// Without download services the answer is false, so a caller does not count on the engine to
// inform the user.
bool AppHandle::engine_tells_of_downloads() const {
  DownloadServices* services = core_->backend->download_services();
  return services && services->engine_tells_user();
}

std::expected<void, std::string> AppHandle::notify_download(const DownloadNotice& notice) const {
  PLATFORM_ASSERT_UI_THREAD(core_->ui_thread());
  DownloadServices* services = core_->backend->download_services();
  if (!services) return std::unexpected(std::string("this system has no notifications"));
  return services->notify(notice, core_->context.product_name, core_->context.default_window_icon);
}

}  // namespace platform
