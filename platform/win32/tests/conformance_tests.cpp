// The backend contract, held against the Win32 backend with the fake engine.
#include "platform/core/bridge_protocol.hpp"
#include "platform/tests/conformance/backend_conformance.hpp"
#include "platform/tests/conformance/instance_stream.hpp"
#include "platform/win32/tests/fake_engine.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_backend.hpp"

#include <future>
#include <map>
#include <mutex>

namespace platform::conformance {
namespace {

using win32::testing::FakeEngine;

// Serves both as the page the backend is started with and as the value requests() filters out, so
// the two cannot drift apart.
constexpr const char* START_URL = "https://app.example/";
constexpr const char* OTHER_FRAME = "https://other.example/frame.html";
// Bounds each wait for an answer, so a callback that is not called gives nullopt and not a hung
// test.
constexpr auto LIMIT = std::chrono::seconds(20);

// Every window gets a fake engine, ready when the test says; its log tells
// what the core asked of the engine.
class Win32Driver final : public EngineDriver, public std::enable_shared_from_this<Win32Driver> {
 public:
  // A filled `ready` means the window still waits for its engine. release_windows() empties it,
  // while `events` stays for raising events later.
  struct Window {
    std::shared_ptr<win32::EngineEvents> events;
    win32::EngineReady ready;
  };
  win32::EngineFactory factory() {
    // Captures a bare `this`, so the driver must outlive the backend's use of the factory. Nothing
    // calls `ready` here: the window stays without an engine until release_windows().
    return [this](HWND window, const win32::EngineSettings&,
                  std::shared_ptr<win32::EngineEvents> events, win32::EngineReady ready) {
      // Wrapped before the engine exists, so titles set while the window still waits are in the
      // log too.
      record_titles(window, log_);
      std::lock_guard lock(mutex_);
      windows_.push_back({std::move(events), std::move(ready)});
    };
  }

  // What the core asked of the window, in order: its titles (the native
  // window's) and navigations (the engine's), but the one to the start page
  // that the window makes itself once its engine is ready.
  std::optional<std::vector<std::string>> requests(Backend& backend, const std::string&) override {
    std::vector<std::string> asked;
    if (!on_ui_and_wait(backend, [&] {
          for (const auto& call : log_->calls) {
            if (call.starts_with("title:")) asked.push_back(call);
            if (call.starts_with("navigate ") && call != std::string("navigate ") + START_URL)
              asked.push_back("navigate:" + call.substr(9));
          }
        })) {
      return std::nullopt;
    }
    return asked;
  }

  bool windows_later(Backend&) override { return true; }
  bool release_windows(Backend& backend) override {
    return on_ui_and_wait(backend, [this] {
      std::lock_guard lock(mutex_);
      for (auto& window : windows_) {
        // `ready` is emptied before it is called, so each window gets one engine however often
        // this runs. The mutex is held during the call: nothing `ready` does at once may come back
        // to factory() or first_events() on this thread.
        if (window.ready) std::exchange(window.ready, nullptr)(std::make_unique<FakeEngine>(log_));
      }
    });
  }
  bool kill_renderer(Backend& backend, const std::string&) override {
    // The methods that raise engine events release the windows first, since an engine can raise
    // nothing before its window has it.
    if (!release_windows(backend)) return false;
    return on_ui_and_wait(backend, [this] {
      // A copy of the shared pointer, which keeps the callbacks alive even if one of them leads to
      // the window letting go of them.
      auto events = first_events();
      if (events && events->renderer_gone) events->renderer_gone("crashed");
    });
  }
  // As WebView2 does: NavigationStarting, and for one let go on, ContentLoading
  // and NavigationCompleted.
  std::optional<bool> engine_navigation(Backend& backend, const std::string&,
                                        const std::string& url) override {
    if (!release_windows(backend)) return std::nullopt;
    // Three results: empty if the event could not be raised, false if the navigation was refused,
    // true if it was let go on. After a refusal the two later events are not raised.
    std::optional<bool> allowed;
    if (!on_ui_and_wait(backend, [&] {
          auto events = first_events();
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
  // As WebResourceRequested hands a bridge request over: the Origin the engine
  // set and the top-level document.
  std::optional<PageAnswer> page_call(Backend& backend, const std::string&,
                                      const PageCall& call) override {
    if (!release_windows(backend)) return std::nullopt;
    // Shared with the reply callback, which may come after this method has given up waiting; the
    // promise must still exist then.
    auto answered = std::make_shared<std::promise<win32::EngineResponse>>();
    auto response = answered->get_future();
    bool asked = false;
    if (!on_ui_and_wait(
            backend,
            [&] {
              auto events = first_events();
              if (!events || !events->bridge_request) return;
              // The origin changes with the caller but the top-level document stays the start
              // page, so a foreign call looks like one from a frame inside the app's own page.
              win32::EngineRequest request{
                  "POST", bridge_endpoint() + call.command,
                  call.from_other_origin ? "https://other.example" : "https://app.example",
                  call.body, START_URL};
              events->bridge_request(std::move(request), [answered](win32::EngineResponse r) {
                answered->set_value(std::move(r));
              });
              // Stays false if there was no handler to ask, which spares waiting out LIMIT for an
              // answer nobody owes. The wait itself is outside the UI routine, leaving the UI
              // thread free to produce a late answer.
              asked = true;
            }) ||
        !asked || response.wait_for(LIMIT) != std::future_status::ready) {
      return std::nullopt;
    }
    auto got = response.get();
    // Kind and content type start empty and remain so if their header is missing. The header names
    // are compared exactly, case included.
    PageAnswer answer{got.status, "", "", std::move(got.body)};
    for (const auto& [name, value] : got.headers) {
      if (name == REPLY_KIND_HEADER) answer.kind = value;
      if (name == "Content-Type") answer.content_type = value;
    }
    return answer;
  }
  // PermissionRequested names the asking document; the question, if any, is
  // asked from a message of the window later.
  std::optional<bool> ask_microphone(Backend& backend, const std::string&,
                                     bool from_other_origin) override {
    if (!release_windows(backend)) return std::nullopt;
    // Shared for the same reason as in page_call(). A promise takes one value, so answering the
    // same request twice would throw.
    auto settled = std::make_shared<std::promise<bool>>();
    auto outcome = settled->get_future();
    bool asked = false;
    if (!on_ui_and_wait(backend,
                        [&] {
                          auto events = first_events();
                          if (!events || !events->permission) return;
                          events->permission({from_other_origin ? OTHER_FRAME : START_URL,
                                              {PermissionKind::Microphone}},
                                             [settled](bool allow) { settled->set_value(allow); });
                          asked = true;
                        }) ||
        !asked || outcome.wait_for(LIMIT) != std::future_status::ready) {
      return std::nullopt;
    }
    return outcome.get();
  }
  std::optional<int> questions(Backend&) override { return questions_.load(); }
  win32::PermissionPrompt prompt() {
    return [this](HWND, const PermissionRequest&, PermissionAnswer answer) {
      // Counted on the thread that asks and read by questions() from the test, hence the atomic.
      ++questions_;
      answer(std::nullopt);  // closed unanswered
    };
  }
  bool request_new_window(Backend& backend, const std::string&, const std::string& url) override {
    if (!release_windows(backend)) return false;
    // True needs both: the routine ran on the UI thread, and a handler was there to take the
    // event. `raised` is read after the wait, since && evaluates its left side first.
    bool raised = false;
    return on_ui_and_wait(backend,
                          [&] {
                            auto events = first_events();
                            if (!events || !events->new_window) return;
                            events->new_window(NewWindowRequest{url, true});
                            raised = true;
                          }) &&
           raised;
  }
  std::optional<int> window_count(Backend&) override {
    std::lock_guard lock(mutex_);
    // Counts the engines asked for, released or not. Entries are not removed, so a window closed
    // since then still counts.
    return static_cast<int>(windows_.size());
  }
  // The second backend shares this driver, so its windows land in the same list and log, behind
  // the first one's. shared_from_this() works because win32_backend() makes the driver with
  // make_shared.
  std::shared_ptr<Backend> another_copy() override { return make_backend(shared_from_this()); }
  std::optional<bool> send_to_primary(const std::string& identifier,
                                      const std::string& bytes) override {
    return send_over_instance_stream(identifier, bytes);
  }
  static std::shared_ptr<Backend> make_backend(const std::shared_ptr<Win32Driver>& driver) {
    win32::Win32BackendOptions options;
    options.engine = driver->factory();
    options.ask_permission = driver->prompt();
    options.tell_engine_failure = [](const std::string&, const std::string&) {};
    return win32::make_win32_backend(std::move(options));
  }

  std::optional<int> reloads(Backend& backend, const std::string&) override {
    int count = 0;
    if (!on_ui_and_wait(backend, [&] {
          // Each comparison adds 0 or 1: a log of "reload", "focus", "reload" gives 2. Zero
          // reloads is an answer; nullopt means the log could not be read.
          for (const auto& call : log_->calls) count += call == "reload";
        })) {
      return std::nullopt;
    }
    return count;
  }

 private:
  // Titles reach the native window as WM_SETTEXT; the window procedure is
  // wrapped to write them into the engine's log, in order with its calls.
  struct TitleRecorder {
    WNDPROC original = nullptr;
    std::shared_ptr<win32::testing::FakeEngineLog> log;
  };
  // Static because a window procedure is a plain function that gets nothing but the window handle
  // to find its recorder by.
  static std::map<HWND, TitleRecorder>& title_recorders() {
    static std::map<HWND, TitleRecorder> recorders;  // UI threads only, one window at a time
    return recorders;
  }
  static void record_titles(HWND window, std::shared_ptr<win32::testing::FakeEngineLog> log) {
    auto& recorder = title_recorders()[window];
    recorder.log = std::move(log);
    recorder.original = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&titled_window_procedure)));
  }
  static LRESULT CALLBACK titled_window_procedure(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
    auto found = title_recorders().find(window);
    // A window without an entry has no known original procedure to forward to, so it gets the
    // default handling.
    if (found == title_recorders().end()) return ::DefWindowProcW(window, message, wparam, lparam);
    // A copy, not a reference: WM_NCDESTROY erases the entry below, yet the original procedure is
    // still called afterwards.
    const TitleRecorder recorder = found->second;
    if (message == WM_SETTEXT && lparam) {
      recorder.log->record("title:" + win32::to_utf8(reinterpret_cast<const wchar_t*>(lparam)));
    }
    // This is the last message a window gets. Dropping the entry here keeps a later window that is
    // given the same handle value from finding an old recorder.
    if (message == WM_NCDESTROY) title_recorders().erase(found);
    return ::CallWindowProcW(recorder.original, window, message, wparam, lparam);
  }

  // The main window's engine events.
  std::shared_ptr<win32::EngineEvents> first_events() {
    std::lock_guard lock(mutex_);
    return windows_.empty() ? nullptr : windows_.front().events;
  }
  // Guards `windows_`. The log is not under it; that one relies on being used from the UI thread.
  std::mutex mutex_;
  std::vector<Window> windows_;
  std::shared_ptr<win32::testing::FakeEngineLog> log_ =
      std::make_shared<win32::testing::FakeEngineLog>();
  std::atomic<int> questions_{0};
};

BackendUnderTest win32_backend() {
  BackendUnderTest under_test;
  under_test.name = "Win32";
  under_test.make = [] {
    // A new driver for each backend, so log, windows and question count start empty. Its log takes
    // the constructing thread for the UI thread, so `make` must run on the thread that will run
    // the windows, or each recorded call fails the test.
    auto driver = std::make_shared<Win32Driver>();
    return BackendUnderTest::Made{Win32Driver::make_backend(driver), driver};
  };
  under_test.start_url = [] { return std::string(START_URL); };
  return under_test;
}

INSTANTIATE_TEST_SUITE_P(Win32, BackendConformance, testing::Values(win32_backend()), case_name);

}  // namespace
}  // namespace platform::conformance
