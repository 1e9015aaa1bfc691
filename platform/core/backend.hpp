// What an engine backend (headless, GTK + WebKitGTK, Win32 + WebView2) provides.
//
// The core (app.cpp, bridge.cpp, window_builder.cpp, the built-in plugins) owns
// every policy: grants, routing, events, deep links, navigations, new windows,
// permissions. A backend only hosts web views, runs the UI loop, speaks to the
// operating system, and reports what its engine does through WindowEvents.
//
// Threads. "UI thread" is the thread that called Backend::run. Every
// WindowEvents callback is called by the backend on the UI thread, and every
// BackendWindow method is called by the core on the UI thread. The few calls
// that may come from any thread say so.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/command_fwd.hpp"
#include "platform/core/download.hpp"
#include "platform/core/image.hpp"
#include "platform/core/page_call.hpp"
#include "platform/core/ui_queue.hpp"
#include "platform/core/ui_thread.hpp"

namespace platform {

// Finished: the main frame's document has loaded. Failed: the load ended
// without it (no answer, a TLS or network error, an HTTP error page); the load
// is over, but it is never reported as Finished.
enum class PageLoadEvent { Started, Finished, Failed };

// Why a main-frame document did not load.
enum class LoadFailureKind {
  Network,  // no answer: no network, a name that does not resolve, a refused or lost connection, a
            // timeout
  Tls,      // the server's certificate was not accepted; the engine never proceeds past it
  HttpStatus,  // the server answered with an HTTP error status (4xx, 5xx)
};

struct LoadFailure {
  std::string url;  // the document that did not load
  LoadFailureKind kind = LoadFailureKind::Network;
  // The engine's own name for what went wrong, for the technically minded
  // ("WebKitNetworkError 2", "G_TLS_ERROR 4", "WebErrorStatus 8", "HTTP 503").
  std::string code;
  unsigned http_status = 0;  // HttpStatus only
};

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct WindowOptions {
  std::string label;
  std::string url;  // external start URL
  // Scripts for every top-level document, in order, before the document's own
  // scripts; never for frames. The first one is the page side of the command
  // bridge. A backend whose engine injects into every frame gets them already
  // wrapped so that they do nothing in frames (Backend::injects_into_frames).
  std::vector<std::string> init_scripts;
  std::string title;
  Size inner_size;  // logical pixels
  std::optional<Size> min_inner_size;
  Image icon;  // default window icon (may be empty)
};

// One main-frame navigation about to happen: a link, a script, a form, a
// redirect hop, a programmatic navigate, and also those that never reach the
// network (about:blank, data:, a fragment change is not one).
struct NavigationRequest {
  std::string url;
  bool is_redirect = false;   // a server redirect of the main frame's document
  bool user_started = false;  // a click or key press started it (as far as the engine tells)
};

// The page asked for a new window (target=_blank, window.open).
struct NewWindowRequest {
  std::string url;
  bool user_gesture = false;
};

enum class PermissionKind { Microphone, Camera, Screen, Other };

// A page asks for a device or capability. `origin` is the asking document's
// serialized origin ("https://app.example"), empty when opaque or unknown.
struct PermissionRequest {
  std::string origin;
  std::vector<PermissionKind> kinds;  // a media request may ask for several at once
};

// Settles one engine permission request: true allows, false denies. Call once.
using PermissionSettle = std::function<void(bool allow)>;
// The user's answer to a native question: nullopt when the question was
// dismissed (closed, its window gone).
using PermissionAnswer = std::function<void(std::optional<bool> allow)>;

// Engine events of one window; the backend calls them on the UI thread only.
struct WindowEvents {
  // The engine has finished creating the window's web view. Only backends whose
  // creates_windows_later() is true call it, once, later than create_window
  // returned (WebView2 creates its controller asynchronously); an error means
  // the window never works, and the core ends `run` with it. For the other
  // backends a window that create_window returns is ready. A backend whose
  // engine gives up for good later (WebView2's browser process ending past its
  // restarts) calls it once more with the error: the run ends with that cause.
  std::function<void(std::expected<void, std::string> outcome)> ready;
  // Every main-frame navigation, before the engine shows anything of it: true
  // lets it go on; false cancels it, the page shown stays and no page load is
  // reported for it.
  std::function<bool(const NavigationRequest& request)> navigation;
  std::function<void(const std::string& url, PageLoadEvent)> page_load;
  // A page call as the engine received it; the core checks, parses and routes
  // it and answers through PageCallAnswer (on the UI thread).
  std::function<void(PageCallRequest, PageCallAnswer)> page_call;
  // A page call already parsed (the headless backend's tests play the page).
  std::function<void(Invocation, Responder)> invoke;
  // The core decides (the system handler or nothing); the backend never opens one.
  std::function<void(const NewWindowRequest& request)> new_window;
  // The core decides and calls `settle` once, now or after asking the user
  // through BackendWindow::ask_permission.
  std::function<void(const PermissionRequest& request, PermissionSettle settle)> permission;
  // A main-frame load failed (see LoadFailure), reported before the engine
  // shows anything for it. The core may answer from inside this call with
  // BackendWindow::show_alternate_content for `failure.url`; otherwise the
  // engine goes on as it would (its error page; the document of an HTTP error
  // status). A load reported here never reports Finished.
  std::function<void(const LoadFailure& failure)> load_failed;
  // The user closed the window; it is gone after this returns.
  std::function<void()> closed;
  // The web content's process went away (crashed, ran out of memory, was
  // ended); `reason` says how, in a few words. The page is blank until the core
  // calls BackendWindow::reload, which it may decline to do.
  std::function<void(const std::string& reason)> renderer_gone;
  // The page started a download (a response the engine saves instead of
  // showing, an <a download>): where it goes, or why it is refused. Nothing is
  // written before the answer, and a download is never a page load.
  std::function<std::expected<DownloadTarget, std::string>(const DownloadRequest& request)>
      download;
  // A download that `download` accepted has ended; once per download.
  std::function<void(const DownloadEnd& end)> download_ended;
};

// The taskbar overlay: a small image over the window's taskbar button and the
// short text screen readers announce for it (Windows reads it aloud).
struct OverlayIcon {
  Image image;
  std::string description;
};

// A native window with its web view. The core calls every method on the UI
// thread, and only once the window is ready (requests made before are queued
// by the core and run in order then).
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  virtual void set_title(const std::string& title) = 0;
  // nullopt removes the overlay.
  virtual void set_overlay_icon(const std::optional<OverlayIcon>& overlay) = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  // Loads `url` in the main frame; the load goes through WindowEvents::navigation.
  // The core has checked that `url` is an absolute URL.
  virtual std::expected<void, std::string> navigate(const std::string& url) = 0;
  // Loads the current page again in a new content process (after renderer_gone).
  virtual void reload() = 0;
  // Shows the native question for `request` and answers once (the policy, and
  // what is remembered, are the core's).
  virtual void ask_permission(const PermissionRequest& request, PermissionAnswer answer) = 0;
  // Shows `html` in place of the document `url` failed to load, through the
  // engine's own display of alternative content (the address stays `url` where
  // the engine can keep it). Its load never goes to WindowEvents::navigation,
  // reports no page load, runs no initialization script, and the bridge serves
  // none of its calls. The next navigation replaces it.
  virtual std::expected<void, std::string> show_alternate_content(const std::string& url,
                                                                  const std::string& html) {
    (void)url;
    (void)html;
    return std::unexpected(std::string("this engine cannot show alternative content"));
  }
};

// What a second copy of the program passes to the first.
struct SecondInstance {
  std::vector<std::string> args;  // including the program path
  std::string cwd;
};

enum class InstanceRole { Primary, Secondary };

class Backend {
 public:
  virtual ~Backend() = default;

  // The process's command line, program path first, and working directory, as
  // UTF-8 (process_info.hpp reads them per OS). Any thread.
  virtual std::vector<std::string> process_args() = 0;
  virtual std::string current_dir() = 0;

  // Takes the single-instance role for `identifier`. The primary gets every later
  // copy's arguments through `on_second`, on any thread. A secondary has handed
  // its own arguments and working directory to the primary when this returns.
  // Called by the core on the UI thread, during set-up.
  virtual std::expected<InstanceRole, std::string> acquire_single_instance(
      const std::string& identifier, std::function<void(SecondInstance)> on_second) = 0;

  // Runs `setup` on the calling thread, which becomes the UI thread, then the UI
  // loop until `quit`. An error from `setup`, or an exception, ends it at once
  // (the error is returned, the exception rethrown), by the same end as a quit:
  // the loop stops, every task `post` accepted runs, `before_end` runs (the
  // core destroys its windows there), and the backend lets go of its engine,
  // all on the UI thread, before `run` returns. Runs once per backend.
  std::expected<void, std::string> run(
      const std::function<std::expected<void, std::string>()>& setup,
      const std::function<void()>& before_end = {});
  // Ends the UI loop soon after; any thread, also before the loop runs (it then
  // ends right after setup).
  void quit();
  // Queues `task` to run on the UI thread, in order; any thread, also before
  // `run` (the task then runs once the loop does). Every task accepted runs
  // before `run` returns; once the loop has ended a post fails and says so.
  std::expected<void, std::string> post(std::function<void()> task);
  // Records the UI thread (set at the start of `run`).
  const UiThreadChecker& ui_thread() const { return ui_thread_; }

  // UI thread, while the loop runs or during setup. The window may become ready
  // later (see WindowEvents::ready and creates_windows_later).
  virtual std::expected<std::unique_ptr<BackendWindow>, std::string> create_window(
      const WindowOptions& options, WindowEvents events) = 0;
  // True when create_window returns before the engine is ready and the backend
  // calls WindowEvents::ready later; false when a returned window is ready.
  virtual bool creates_windows_later() const { return false; }
  // True when the engine runs initialization scripts in every frame, so that the
  // core must wrap them to keep them out of frames.
  virtual bool injects_into_frames() const { return false; }
  // Hands a URL to the system's default handler. The core calls it on the UI
  // thread only (on Windows the UI thread has COM initialised, which the shell's
  // "open" verb needs); AppHandle::open_outside from another thread is handed
  // over to the UI thread and waits for the answer there.
  virtual std::expected<void, std::string> open_outside(const std::string& url) = 0;
  // The download folder and notices, where the system has them (null: downloads
  // are refused). Owned by the backend.
  virtual DownloadServices* download_services() { return nullptr; }
  // Starts watching the system's network connectivity: `changed` is called on
  // the UI thread with whether the network is available, each time that
  // changes. Called once, by the core, on the UI thread before setup; the
  // backend lets go of `changed` by close_loop. A backend without a network
  // monitor never calls it.
  virtual void watch_network(std::function<void(bool available)> changed) { (void)changed; }

 protected:
  // What a backend's UI loop is made of; `run` calls them on the UI thread, in
  // this order.
  //
  // The toolkit for this thread (display, COM apartment, the wake-up's window).
  // An error ends `run` at once: no setup, no loop, no close_loop.
  virtual std::expected<void, std::string> open_loop() = 0;
  // How another thread makes the loop call run_ui_tasks() soon.
  virtual UiQueue::Wake loop_wake() = 0;
  // Dispatches the toolkit's events, and runs the queue when woken, until
  // quit_requested() (a quit wakes the loop).
  virtual void pump() = 0;
  // After the last task and the core's windows: the engine and the toolkit go.
  virtual void close_loop() = 0;

  bool quit_requested() const { return quit_.load(std::memory_order_acquire); }
  // The queue's tasks posted so far (for the pump, when woken).
  std::size_t run_ui_tasks() { return queue_->run_pending(); }
  // For a backend's parts that post to the UI thread themselves.
  const std::shared_ptr<UiQueue>& ui_queue() const { return queue_; }

 private:
  std::shared_ptr<UiQueue> queue_ = std::make_shared<UiQueue>();
  UiThreadChecker ui_thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> quit_{false};
};

}  // namespace platform
