// An engine the test plays: it records what the window asks of it, and the
// test raises its events. Like WebView2, it may only be used on the thread
// that made it (the UI thread): a call from any other fails the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/engine.hpp"

namespace platform::win32::testing {

struct FakeEngineLog {
  // "navigate <url>", "navigate_to_string <html>", "reload", "bounds WxH", "focus",
  // "moved", "close"
  std::vector<std::string> calls;
  DWORD ui_thread = ::GetCurrentThreadId();
  void record(std::string call) {
    if (::GetCurrentThreadId() != ui_thread) {
      ADD_FAILURE() << "the engine was called off the UI thread: " << call;
    }
    calls.push_back(std::move(call));
  }
};

class FakeEngine final : public Engine {
 public:
  explicit FakeEngine(std::shared_ptr<FakeEngineLog> log) : log_(std::move(log)) {}
  void navigate(const std::string& url) override { log_->record("navigate " + url); }
  // The whole document, for the test to read.
  void navigate_to_string(const std::string& html) override {
    log_->record("navigate_to_string " + html);
  }
  void reload() override { log_->record("reload"); }
  void set_bounds(const RECT& bounds) override {
    log_->record("bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                 std::to_string(bounds.bottom - bounds.top));
  }
  void parent_moved() override { log_->record("moved"); }
  void take_focus() override { log_->record("focus"); }
  void close() override { log_->record("close"); }

 private:
  std::shared_ptr<FakeEngineLog> log_;
};

// Keeps what the window handed over when it asked for an engine.
struct FakeEngineFactory {
  std::shared_ptr<FakeEngineLog> log = std::make_shared<FakeEngineLog>();
  HWND parent = nullptr;
  EngineSettings settings;
  std::shared_ptr<EngineEvents> events;
  EngineReady ready;
  int made = 0;
  // Runs as the engine is asked for; may answer `ready` at once, as the real
  // one does without a runtime.
  std::function<void(HWND parent)> on_request;
  bool fail_on_request = false;  // without a runtime: fails before the request returns

  EngineFactory factory() {
    return [this](HWND window, const EngineSettings& given, std::shared_ptr<EngineEvents> raised,
                  EngineReady done) {
      if (::GetCurrentThreadId() != log->ui_thread) {
        ADD_FAILURE() << "an engine was asked for off the UI thread";
      }
      ++made;
      parent = window;
      settings = given;
      events = std::move(raised);
      ready = std::move(done);
      if (on_request) on_request(window);
      if (fail_on_request) fail(true);
    };
  }
  void become_ready() { std::exchange(ready, nullptr)(std::make_unique<FakeEngine>(log)); }
  void fail(bool runtime_missing) {
    EngineFailure failure;
    failure.message = "creation failed (0x80070002)";
    failure.runtime_missing = runtime_missing;
    std::exchange(ready, nullptr)(std::unexpected(failure));
  }
  std::vector<std::string> navigations() const {
    std::vector<std::string> out;
    for (const auto& call : log->calls) {
      if (call.rfind("navigate ", 0) == 0) out.push_back(call.substr(9));
    }
    return out;
  }
  size_t count(const std::string& call) const {
    return static_cast<size_t>(std::count(log->calls.begin(), log->calls.end(), call));
  }
};

}  // namespace platform::win32::testing
