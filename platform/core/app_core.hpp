// The application's shared core. Internal to the platform (backends and the
// built-in plugins use it; the shell does not).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/app.hpp"
#include "platform/core/backend.hpp"
#include "platform/core/builder.hpp"
#include "platform/core/command.hpp"
#include "platform/core/context.hpp"
#include "platform/core/crash_recovery.hpp"
#include "platform/core/guarded.hpp"
#include "platform/core/permission_policy.hpp"
#include "platform/core/plugin.hpp"
#include "platform/core/task_pool.hpp"

namespace platform {

class EventBus {
 public:
  uint64_t listen(const std::string& event, EventListener listener);
  void unlisten(uint64_t id);
  void clear();
  // Calls every listener of `event` on this thread, outside the bus's lock.
  void emit(const std::string& event, const Json& payload);

 private:
  Mutex mutex_;
  uint64_t next_id_ PLATFORM_GUARDED_BY(mutex_) = 1;
  std::map<uint64_t, std::pair<std::string, std::shared_ptr<EventListener>>> listeners_
      PLATFORM_GUARDED_BY(mutex_);
};

struct AppCore {
  Context context;
  std::shared_ptr<Backend> backend;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler handler;
  EventBus events;
  TaskPool tasks;
  // Parses page-call bodies away from the UI thread; two workers, so that a
  // flood of large bodies costs at most two cores and queues behind itself.
  TaskPool parsers{2};

  // The page global of the command bridge (Builder::bridge_name).
  std::string bridge_name;

  // Label → window. The map is shared; the BackendWindow is used on the UI thread
  // only. The hooks live here, not in the backend, so that clearing the map at the
  // end of the run breaks every cycle through application handles they hold.
  struct WindowRecord {
    std::unique_ptr<BackendWindow> window;
    NavigationHook navigation;
    PageLoadHook page_load;
    NewWindowHook new_window;
    DownloadHook download;
    DownloadEndHook download_end;
    LoadFailureHook load_failure;
    // The window shows the core's alternative content for a failed load: its
    // page calls are refused until a page load starts (UI thread).
    bool alternate_shown = false;
    std::string trusted_origin;  // of the start URL: the one origin that may ask for devices
    bool ready = true;
    // Requests made before the engine was ready, in order (UI thread).
    std::deque<std::function<void(BackendWindow&)>> waiting;
    CrashRecovery crashes;  // UI thread
  };
  Mutex windows_mutex;
  std::map<std::string, WindowRecord, std::less<>> windows PLATFORM_GUARDED_BY(windows_mutex);

  // UI thread only.
  PermissionPolicy permissions;

  // The first failure that ends the run from inside (a window that never became
  // ready); Builder::run returns it.
  Mutex failure_mutex;
  std::optional<std::string> run_failure PLATFORM_GUARDED_BY(failure_mutex);

  // Set by the deep-link plugin at its set-up.
  Mutex links_mutex;
  std::optional<std::vector<std::string>> launch_links PLATFORM_GUARDED_BY(links_mutex);
  bool deep_links_enabled PLATFORM_GUARDED_BY(links_mutex) = false;

  std::atomic<bool> handed_to_primary{false};
  // The UI thread: the one that runs Backend::run, recorded before anything
  // else runs there.
  const UiThreadChecker& ui_thread() const { return backend->ui_thread(); }

  std::weak_ptr<AppCore> self;
  AppHandle handle() { return AppHandle(self.lock()); }

  Plugin* find_plugin(std::string_view name) const;
  // Routes one page call: grants, then plugin or shell handler.
  void dispatch(Invocation call, Responder reply);
  // The one callback-scheme URL of a command line, when it is exactly that.
  std::optional<std::string> deep_link_of(const std::vector<std::string>& args) const;
  // A page's request for a new window in window `label`: to the window's hook,
  // or without one http, https and mailto to the system and anything else
  // dropped. UI thread.
  void open_new_window_target(const std::string& label, const NewWindowRequest& request);
  // A page's permission request in window `label`. UI thread.
  void decide_permission(const std::string& label, const PermissionRequest& request,
                         PermissionSettle settle);
  // Runs `action` on the window now when it is ready, else once it is. UI thread.
  void on_window(const std::string& label, std::function<void(BackendWindow&)> action);
  // The engine of window `label` is ready, or failed to be. UI thread.
  void window_ready(const std::string& label, std::expected<void, std::string> outcome);
  // Ends the run with `error` (the first one counts). Any thread.
  void fail_run(std::string error);
  // The backend's open_outside, on the UI thread. Any thread.
  std::expected<void, std::string> open_outside(const std::string& url);
  // Copies of a window's hooks (empty when it has gone), called outside the lock.
  std::pair<NavigationHook, PageLoadHook> window_hooks(const std::string& label);
  std::pair<DownloadHook, DownloadEndHook> download_hooks(const std::string& label);
  // A main-frame load of window `label` failed: its hook's content, if any,
  // replaces the engine's. UI thread.
  void load_failed(const std::string& label, const LoadFailure& failure);
  // A page load of window `label` started: alternative content is gone. UI thread.
  void page_load_started(const std::string& label);
  // Whether window `label` shows alternative content (its pages may call nothing).
  bool shows_alternate_content(const std::string& label);
  // The user closed a window; the loop ends with the last one. UI thread.
  void window_closed(const std::string& label);
  // The web content of window `label` went away: reloaded when the crash rule
  // allows. UI thread.
  void renderer_gone(const std::string& label, const std::string& reason);
  // Destroys every window, at the end of the run. UI thread.
  void close_windows();
};

}  // namespace platform
