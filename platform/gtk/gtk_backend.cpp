#include "platform/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/process_info.hpp"
#include "platform/gtk/display.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/ipc_scheme.hpp"
#include "platform/gtk/navigation_guard.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/terminate_signals.hpp"
#include "platform/gtk/ui_queue.hpp"
#include "platform/gtk/web_context.hpp"
#include "platform/gtk/web_extensions.hpp"

namespace platform::gtk {

namespace {

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options) : options_(std::move(options)) {}
  ~GtkBackend() override {
    std::lock_guard lock(instance_mutex_);
    primary_.reset();
  }

  std::vector<std::string> process_args() override { return read_process_args(); }
  std::string current_dir() override { return read_current_dir(); }

  std::expected<InstanceRole, std::string> acquire_single_instance(
      const std::string& identifier, std::function<void(SecondInstance)> on_second) override {
    std::lock_guard lock(instance_mutex_);
    if (primary_) return std::unexpected(std::string("this copy is already the primary"));
    auto paths = instance_paths_for(identifier);
    if (!paths) return std::unexpected("single instance: " + paths.error());
    auto claim =
        claim_instance(*paths, SecondInstance{process_args(), current_dir()}, std::move(on_second));
    if (!claim) return std::unexpected("single instance: " + claim.error());
    primary_ = std::move(claim->primary);
    return claim->role;
  }

  std::expected<void, std::string> run(
      const std::function<std::expected<void, std::string>()>& setup) override {
    if (started_.exchange(true)) return std::unexpected(std::string("the UI loop runs only once"));
    if (!gtk_init_check(nullptr, nullptr)) {
      ui_->close();
      return std::unexpected(
          display_problem(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")));
    }
    ui_thread_ = std::this_thread::get_id();
    start_engine();
    running_ = true;
    // SIGTERM and SIGINT end the loop as closing the window does.
    TerminateSignals signals([this] { quit(); });
    EndOfLoop ending{this};  // also when setup throws
    auto ready = setup();
    if (ready) {
      while (!quit_.load(std::memory_order_acquire)) g_main_context_iteration(nullptr, TRUE);
    }
    return ready;
  }

  void quit() override {
    quit_.store(true, std::memory_order_release);
    g_main_context_wakeup(nullptr);
  }

  std::expected<void, std::string> post(std::function<void()> task) override {
    return ui_->post(std::move(task));
  }

  std::expected<std::unique_ptr<BackendWindow>, std::string> create_window(
      const WindowSpec& spec, WindowEvents events) override {
    if (std::this_thread::get_id() != ui_thread_ || !running_) {
      return std::unexpected(std::string("windows are created on the UI thread while it runs"));
    }
    auto window = GtkWebWindow::create(
        spec, std::move(events), {context_.get(), windows_, options_.ask_media, guard_ != nullptr});
    if (!window) return std::unexpected(window.error());
    return std::unique_ptr<BackendWindow>(std::move(*window));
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

 private:
  void start_engine() {
    windows_ = std::make_shared<WindowDirectory>();
    ipc_ = IpcScheme::create(ui_, windows_);
    start_guard();
    context_ = make_web_context(*ipc_, guard_.get(), extensions_dir_);
  }

  // Without the guard the windows still judge every navigation, at its
  // response; what is lost is that a refused request is then already sent.
  void start_guard() {
    extensions_dir_ = options_.web_extensions_dir.empty() ? default_web_extensions_dir()
                                                          : options_.web_extensions_dir;
    if (!has_navigation_guard(extensions_dir_)) {
      std::fprintf(stderr,
                   "[platform] %s/%s is missing; navigations are judged when their response "
                   "arrives\n",
                   extensions_dir_.c_str(), std::string(NAVIGATION_GUARD_MODULE).c_str());
      return;
    }
    auto guard = NavigationGuard::start([windows = windows_](const NavigationQuery& query) {
      const WindowDirectory::Entry* entry = windows->find_page(query.page_id);
      return !entry || !entry->judge || entry->judge(query);
    });
    if (!guard) {
      std::fprintf(stderr, "[platform] %s; navigations are judged when their response arrives\n",
                   guard.error().c_str());
      return;
    }
    guard_ = std::move(*guard);
  }

  // The loop is over: no more posts, and a primary takes no more second copies.
  // The engine objects go now, on the UI thread, whichever thread later drops
  // the last reference to the backend (the windows keep what they still use).
  void end() {
    running_ = false;
    ui_->close();
    ipc_.reset();
    context_.reset();
    guard_.reset();
    std::lock_guard lock(instance_mutex_);
    primary_.reset();
  }

  struct EndOfLoop {
    explicit EndOfLoop(GtkBackend* owner) : backend(owner) {}
    GtkBackend* backend;
    EndOfLoop(const EndOfLoop&) = delete;
    EndOfLoop& operator=(const EndOfLoop&) = delete;
    ~EndOfLoop() { backend->end(); }
  };

  GtkBackendOptions options_;
  std::shared_ptr<UiQueue> ui_ = UiQueue::create();
  std::atomic<bool> started_{false};
  std::atomic<bool> quit_{false};
  std::thread::id ui_thread_;
  bool running_ = false;  // UI thread only

  std::mutex instance_mutex_;
  std::unique_ptr<PrimaryInstance> primary_;

  // UI thread only, while run() runs.
  std::shared_ptr<WindowDirectory> windows_;
  std::shared_ptr<IpcScheme> ipc_;
  std::unique_ptr<NavigationGuard> guard_;
  std::string extensions_dir_;
  GObjectPtr<WebKitWebContext> context_;
};

}  // namespace

std::shared_ptr<platform::Backend> make_gtk_backend(GtkBackendOptions options) {
  return std::make_shared<GtkBackend>(std::move(options));
}

}  // namespace platform::gtk
