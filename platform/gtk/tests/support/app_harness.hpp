// Runs a real application (the platform core's Builder on the GTK backend) on
// the test's main thread, which GTK needs as its UI thread, while a scenario
// drives it from a second thread: reading what the fixture pages report,
// running script in the page and looking at the native window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <ostream>
#include "platform/core/app.hpp"
#include "platform/core/builder.hpp"

#include "platform/gtk/gtk_backend.hpp"

namespace gtk_test {

using namespace std::chrono_literals;

// The page global the fixture application names its bridge.
inline constexpr std::string_view BRIDGE_NAME = "__APP_BRIDGE__";

struct LoadRecord {
  std::string url;
  platform::PageLoadEvent kind;
  friend bool operator==(const LoadRecord&, const LoadRecord&) = default;
  // Readable in a failed expectation.
  friend void PrintTo(const LoadRecord& load, std::ostream* out) {
    const char* kind = load.kind == platform::PageLoadEvent::Started    ? "started "
                       : load.kind == platform::PageLoadEvent::Finished ? "finished "
                                                                        : "failed ";
    *out << kind << load.url;
  }
};

// What the window's hooks saw, from the UI thread; read from any thread.
class Recorder {
 public:
  void navigation(const platform::NavigationRequest& request);
  void page_load(const std::string& url, platform::PageLoadEvent kind);
  std::vector<std::string> navigations() const;
  // With the redirect and user flags the hook was given.
  std::vector<platform::NavigationRequest> navigation_requests() const;
  std::vector<LoadRecord> loads() const;
  bool wait_load(const LoadRecord& load, std::chrono::milliseconds timeout) const;
  bool wait_navigation(const std::string& url, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> navigations_;
  std::vector<platform::NavigationRequest> requests_;
  std::vector<LoadRecord> loads_;
};

struct AppConfig {
  std::string start_url;
  std::string init_script;
  uint32_t width = 1280;
  uint32_t height = 860;
  std::optional<platform::Size> min_size;
  // Origins whose pages may call the test commands from window "main".
  std::vector<std::string> granted_origins;
  // The navigation hook's answer (it records every question); default: allow.
  std::function<bool(const std::string& url)> allow_navigation;
  // The window's load-failure hook; empty: the engine's error page.
  platform::LoadFailureHook load_failure;
  platform::gtk::GtkBackendOptions options;
  platform::Image icon;
};

class Driver {
 public:
  Driver(platform::AppHandle app, Recorder& recorder) : app_(std::move(app)), recorder_(recorder) {}
  const platform::AppHandle& app() const { return app_; }
  Recorder& recorder() { return recorder_; }

  // Runs `body` as the body of an async function in the main frame's page and
  // returns its awaited result as JSON text ("undefined" for no value).
  std::expected<std::string, std::string> js(const std::string& body,
                                             std::chrono::milliseconds timeout = 15s);
  // Runs `fn` on the UI thread and waits for it; false when it did not run in time.
  bool on_ui(std::function<void()> fn, std::chrono::milliseconds timeout = 10s);
  // Closes the (only) window as its user would, then waits for the UI loop to
  // stop taking tasks; false when it still runs after `timeout`.
  bool close_window_and_wait_for_the_end(std::chrono::milliseconds timeout = 10s);

 private:
  platform::AppHandle app_;
  Recorder& recorder_;
};

// Runs `body` as the body of an async function in the main frame's page of the
// first web window and returns its awaited result as JSON text; `on_ui` runs a
// function on the UI thread and waits for it.
std::expected<std::string, std::string> run_page_script(
    const std::function<bool(std::function<void()>)>& on_ui, const std::string& body,
    std::chrono::milliseconds timeout);

// The toplevel GtkWindows that hold a web view (UI thread).
std::vector<GtkWindow*> web_windows();
// The web view of the first of them; nullptr when there is none (UI thread).
WebKitWebView* first_web_view();

// Builds and runs the app, runs `scenario` on its own thread, ends the app when
// the scenario returns, and returns how the run ended.
std::expected<platform::RunOutcome, std::string> run_app(
    const AppConfig& config, const std::function<void(Driver&)>& scenario);

// 40 KB and other raw answers carry this pattern: byte i is (i * 31 + 7) mod 256.
std::vector<uint8_t> pattern_bytes(size_t size);

}  // namespace gtk_test
