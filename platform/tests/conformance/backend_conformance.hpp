// The contract every backend keeps, as one parameterized suite.
//
// A backend's test binary compiles backend_conformance.cpp and instantiates
// the suite with its own BackendUnderTest:
//
//   INSTANTIATE_TEST_SUITE_P(Gtk, BackendConformance,
//                            testing::Values(gtk_backend_under_test()),
//                            platform::conformance::case_name);
//
// Cases that need to drive the engine (a late readiness, a navigation the
// engine asks about, a renderer that dies, a page's calls and requests, a
// second copy of the program) use the EngineDriver; a backend whose driver
// cannot do one says so and the case is skipped with that reason.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/app.hpp"
#include "platform/core/backend.hpp"
#include "platform/core/builder.hpp"
#include "platform/core/context.hpp"

namespace platform::conformance {

// A page call as the engine carries it: from the window's page, or from a
// frame of another origin inside it.
struct PageCall {
  std::string command;
  std::string body = "{}";
  bool from_other_origin = false;
};

// What the calling script read back.
struct PageAnswer {
  unsigned status = 0;
  std::string kind;          // the reply-kind header
  std::string content_type;  // the Content-Type header
  std::vector<uint8_t> body;
};

// What a test can make the engine of a backend do. Each call is made from a
// test thread while the loop runs, except windows_later (before run); nullopt
// or false: the backend cannot.
class EngineDriver {
 public:
  virtual ~EngineDriver() = default;
  // Windows become ready only once release_windows is called.
  virtual bool windows_later(Backend&) { return false; }
  virtual bool release_windows(Backend&) { return false; }
  // The engine asks the window's navigation hook about `url`; its answer.
  virtual std::optional<bool> engine_navigation(Backend&, const std::string&, const std::string&) {
    return std::nullopt;
  }
  // The window's web content process dies.
  virtual bool kill_renderer(Backend&, const std::string&) { return false; }
  // What the core asked of the window, in order ("title:x", "navigate:u", "reload").
  virtual std::optional<std::vector<std::string>> requests(Backend&, const std::string&) {
    return std::nullopt;
  }
  // A page call made by the page shown in window `label` (or a frame of
  // another origin in it); nullopt when no answer reached the page.
  virtual std::optional<PageAnswer> page_call(Backend&, const std::string&, const PageCall&) {
    return std::nullopt;
  }
  // A document in window `label` asks for the microphone: the window's page,
  // or a frame of another origin in it. Whether it was granted, once settled
  // (a question the backend puts to the user is dismissed).
  virtual std::optional<bool> ask_microphone(Backend&, const std::string&, bool) {
    return std::nullopt;
  }
  // How many permission questions the backend has put to the user so far.
  virtual std::optional<int> questions(Backend&) { return std::nullopt; }
  // The page in window `label` asks for a new window showing `url`.
  virtual bool request_new_window(Backend&, const std::string&, const std::string&) {
    return false;
  }
  // How many native windows the backend holds.
  virtual std::optional<int> window_count(Backend&) { return std::nullopt; }
  // Another copy of the program: a fresh backend of the same kind that shares
  // this one's operating system (never run; only its single-instance role is taken).
  virtual std::shared_ptr<Backend> another_copy() { return nullptr; }
  // Sends `bytes` to the primary copy of `identifier` as a later copy would,
  // and whether the primary acknowledged them; nullopt when the backend's
  // copies do not meet over a byte stream.
  virtual std::optional<bool> send_to_primary(const std::string&, const std::string&) {
    return std::nullopt;
  }
  // What the suite's windows saw, for a driver that waits on its engine: every
  // page load, and the navigation hook's answers where a case decides them.
  virtual void page_loaded(const std::string&, PageLoadEvent) {}
  virtual void navigation_decided(const std::string&, bool) {}
  // How often the core reloaded the window.
  virtual std::optional<int> reloads(Backend& backend, const std::string& label) {
    auto asked = requests(backend, label);
    if (!asked) return std::nullopt;
    return static_cast<int>(std::count(asked->begin(), asked->end(), "reload"));
  }
};

// For drivers: runs `fn` on the backend's UI thread and waits for it, within
// the suite's limit; false when the loop did not take it or it did not run in time.
bool on_ui_and_wait(Backend& backend, std::function<void()> fn);

struct BackendUnderTest {
  struct Made {
    std::shared_ptr<Backend> backend;
    std::shared_ptr<EngineDriver> driver = std::make_shared<EngineDriver>();
  };
  std::string name;
  // A fresh backend, and the driver of its engine, for one case.
  std::function<Made()> make;
  // A page the backend's windows can load.
  std::function<std::string()> start_url;
};

// The fixture: a fresh backend and driver for each case.
class BackendConformance : public testing::TestWithParam<BackendUnderTest> {
 protected:
  void SetUp() override;
  Backend& backend() { return *backend_; }
  EngineDriver& driver() { return *driver_; }
  // Runs the app on this thread (the UI thread) with window "main" built in
  // setup, and `scenario` on a thread of its own once setup has returned; the
  // app is told to exit when the scenario returns. `window` adds to the
  // window's builder (hooks), before it builds.
  std::expected<RunOutcome, std::string> run_app(
      const std::function<void(const AppHandle&)>& scenario, Builder builder = {},
      Context context = {}, const std::function<void(WebviewWindowBuilder&)>& window = {});

  std::shared_ptr<Backend> backend_;
  std::shared_ptr<EngineDriver> driver_;
};

std::string case_name(const testing::TestParamInfo<BackendUnderTest>& info);

}  // namespace platform::conformance
