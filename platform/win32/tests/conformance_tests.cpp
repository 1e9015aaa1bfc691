// The backend contract, held against the Win32 backend with the fake engine.
#include "platform/tests/conformance/backend_conformance.hpp"
#include "platform/win32/tests/fake_engine.hpp"
#include "platform/win32/win32_backend.hpp"

#include <future>
#include <mutex>

namespace platform::conformance {
namespace {

using win32::testing::FakeEngine;

// Every window gets a fake engine, ready when the test says; its log tells
// what the core asked of the engine.
class Win32Driver final : public EngineDriver {
 public:
  struct Window {
    std::shared_ptr<win32::EngineEvents> events;
    win32::EngineReady ready;
  };
  win32::EngineFactory factory() {
    return [this](HWND, const win32::EngineSettings&, std::shared_ptr<win32::EngineEvents> events,
                  win32::EngineReady ready) {
      std::lock_guard lock(mutex_);
      windows_.push_back({std::move(events), std::move(ready)});
    };
  }

  bool windows_later(Backend&) override { return true; }
  bool release_windows(Backend& backend) override {
    return on_ui(backend, [this] {
      std::lock_guard lock(mutex_);
      for (auto& window : windows_) {
        if (window.ready) std::exchange(window.ready, nullptr)(std::make_unique<FakeEngine>(log_));
      }
    });
  }
  bool kill_renderer(Backend& backend, const std::string&) override {
    if (!release_windows(backend)) return false;
    return on_ui(backend, [this] {
      std::shared_ptr<win32::EngineEvents> events;
      {
        std::lock_guard lock(mutex_);
        if (!windows_.empty()) events = windows_.front().events;
      }
      if (events && events->renderer_gone) events->renderer_gone("crashed");
    });
  }
  // As WebView2 does: NavigationStarting, and for one let go on, ContentLoading
  // and NavigationCompleted.
  std::optional<bool> engine_navigation(Backend& backend, const std::string&,
                                        const std::string& url) override {
    if (!release_windows(backend)) return std::nullopt;
    std::optional<bool> allowed;
    if (!on_ui(backend, [&] {
          std::shared_ptr<win32::EngineEvents> events;
          {
            std::lock_guard lock(mutex_);
            if (!windows_.empty()) events = windows_.front().events;
          }
          if (!events || !events->navigation_starting) return;
          allowed = events->navigation_starting(NavigationRequest{url, false, false});
          if (!*allowed) return;
          if (events->content_loading) events->content_loading(url, 7);
          if (events->navigation_completed) events->navigation_completed(url, 7, true, 0);
        })) {
      return std::nullopt;
    }
    return allowed;
  }
  std::optional<int> reloads(Backend& backend, const std::string&) override {
    int count = 0;
    if (!on_ui(backend, [&] {
          for (const auto& call : log_->calls) count += call == "reload";
        })) {
      return std::nullopt;
    }
    return count;
  }

 private:
  // Runs `fn` on the UI thread and waits (with a limit) for it.
  static bool on_ui(Backend& backend, std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    if (!backend.post([fn = std::move(fn), done] {
          fn();
          done->set_value();
        })) {
      return false;
    }
    return finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }

  std::mutex mutex_;
  std::vector<Window> windows_;
  std::shared_ptr<win32::testing::FakeEngineLog> log_ =
      std::make_shared<win32::testing::FakeEngineLog>();
};

BackendUnderTest win32_backend() {
  BackendUnderTest under_test;
  under_test.name = "Win32";
  under_test.make = [] {
    auto driver = std::make_shared<Win32Driver>();
    win32::Win32BackendOptions options;
    options.engine = driver->factory();
    options.ask_permission = [](HWND, const PermissionRequest&, PermissionAnswer answer) {
      answer(std::nullopt);
    };
    options.tell_engine_failure = [](const std::string&, const std::string&) {};
    return BackendUnderTest::Made{win32::make_win32_backend(std::move(options)), driver};
  };
  under_test.start_url = [] { return std::string("https://app.example/"); };
  return under_test;
}

INSTANTIATE_TEST_SUITE_P(Win32, BackendConformance, testing::Values(win32_backend()), case_name);

}  // namespace
}  // namespace platform::conformance
