#include "platform/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/log.hpp"
#include "platform/core/process_info.hpp"
#include "platform/core/single_instance.hpp"
#include "platform/gtk/display.hpp"
#include "platform/gtk/download_services.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/ipc_scheme.hpp"
#include "platform/gtk/navigation_guard.hpp"
#include "platform/gtk/network_monitor.hpp"
#include "platform/gtk/page_call_socket.hpp"
#include "platform/gtk/terminate_signals.hpp"
#include "platform/gtk/ui_queue.hpp"
#include "platform/gtk/web_context.hpp"
#include "platform/gtk/web_extensions.hpp"
#include "platform/gtk/webkit_sandbox.hpp"

namespace platform::gtk {

namespace {

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options) : options_(std::move(options)) {}

  std::vector<std::string> process_args() override { return read_process_args(); }
  std::string current_dir() override { return read_current_dir(); }

  std::expected<InstanceRole, std::string> acquire_single_instance(
      const std::string& identifier, std::function<void(SecondInstance)> on_second) override {
    return single_instance_.acquire(identifier, {process_args(), current_dir()},
                                    std::move(on_second));
  }

  std::expected<std::unique_ptr<BackendWindow>, std::string> create_window(
      const WindowOptions& options, WindowEvents events) override {
    if (!ui_thread().on_ui_thread() || !running_) {
      return std::unexpected(std::string("windows are created on the UI thread while it runs"));
    }
    auto window =
        GtkWebWindow::create(options, std::move(events),
                             {context_.get(), windows_, options_.ask_media, guard_ != nullptr});
    if (!window) return std::unexpected(window.error());
    return std::unique_ptr<BackendWindow>(std::move(*window));
  }

  DownloadServices* download_services() override { return downloads_.get(); }
  void watch_network(std::function<void(bool available)> changed) override {
    network_.emplace(std::move(changed));
  }

  std::expected<void, std::string> open_outside(const std::string& url) override {
    // GIO resolves and starts the handler without the UI thread, so any thread
    // may call this directly.
    if (!g_uri_peek_scheme(url.c_str())) return std::unexpected("not a URL: " + url);
    ErrorSlot error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
      return std::unexpected(error.message());
    }
    return {};
  }

 protected:
  std::expected<void, std::string> open_loop() override {
    if (!gtk_init_check(nullptr, nullptr)) {
      return std::unexpected(
          display_problem(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")));
    }
    start_engine();
    running_ = true;
    // SIGTERM and SIGINT end the loop as closing the window does.
    signals_.emplace([this] { quit(); });
    return {};
  }

  UiQueue::Wake loop_wake() override { return glib_wake(ui_queue()); }

  void pump() override {
    while (!quit_requested()) g_main_context_iteration(nullptr, TRUE);
  }

  // A primary takes no more second copies. The engine objects go now, on the
  // UI thread, whichever thread later drops the last reference to the backend
  // (the windows, gone already, kept what they used).
  void close_loop() override {
    network_.reset();
    signals_.reset();
    running_ = false;
    ipc_.reset();
    page_calls_.reset();  // its socket is in the guard's directory
    downloads_.reset();
    context_.reset();
    guard_.reset();
    single_instance_.release();
  }

 private:
  void start_engine() {
    // The trial run of bubblewrap takes a process start; it runs while WebKit
    // sets up its context, which is needed before the sandbox is decided.
    begin_process_sandbox_choice();
    windows_ = std::make_shared<WindowDirectory>();
    ipc_ = IpcScheme::create(windows_);
    start_guard();
    context_ = make_web_context(*ipc_, guard_.get(), extensions_dir_,
                                page_calls_ ? page_calls_->path() : std::string());
    downloads_ = std::make_unique<GtkDownloadServices>();
  }

  // Without the guard the windows still judge every navigation, at its
  // response; what is lost is that a refused request is then already sent.
  void start_guard() {
    extensions_dir_ = options_.web_extensions_dir.empty() ? default_web_extensions_dir()
                                                          : options_.web_extensions_dir;
    if (!has_navigation_guard(extensions_dir_)) {
      log_line("[platform] " + extensions_dir_ + "/" + std::string(NAVIGATION_GUARD_MODULE) +
               " is missing; navigations are judged when their response arrives");
      return;
    }
    auto guard = NavigationGuard::start([windows = windows_](const NavigationQuery& query) {
      const WindowDirectory::Entry* entry = windows->find_page(query.page_id);
      return !entry || !entry->judge || entry->judge(query);
    });
    if (!guard) {
      log_line("[platform] " + guard.error() +
               "; navigations are judged when their response arrives");
      return;
    }
    guard_ = std::move(*guard);
    start_page_call_socket();
  }

  // Without it the main frames' calls go over the scheme, as the frames' do.
  void start_page_call_socket() {
    auto socket = PageCallSocket::start(windows_, guard_->directory() + "/calls.sock");
    if (!socket) {
      log_line("[platform] " + socket.error() + "; page calls go over the URI scheme");
      return;
    }
    page_calls_ = std::move(*socket);
  }

  GtkBackendOptions options_;
  bool running_ = false;                     // UI thread only
  std::optional<TerminateSignals> signals_;  // UI thread, while the loop runs
  std::optional<NetworkMonitor> network_;    // UI thread, while the loop runs

  SingleInstance single_instance_;

  // UI thread only, while run() runs.
  std::shared_ptr<WindowDirectory> windows_;
  std::shared_ptr<IpcScheme> ipc_;
  std::unique_ptr<NavigationGuard> guard_;
  std::unique_ptr<PageCallSocket> page_calls_;
  std::string extensions_dir_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<GtkDownloadServices> downloads_;
};

}  // namespace

std::shared_ptr<platform::Backend> make_gtk_backend(GtkBackendOptions options) {
  return std::make_shared<GtkBackend>(std::move(options));
}

}  // namespace platform::gtk
