// An engine the test plays: it records what the window asks of it, and the
// test raises its events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/engine.hpp"

namespace platform::win32::testing {

struct FakeEngineLog {
  std::vector<std::string> calls;  // "navigate <url>", "reload", "bounds WxH", "close"
};

class FakeEngine final : public Engine {
 public:
  explicit FakeEngine(std::shared_ptr<FakeEngineLog> log) : log_(std::move(log)) {}
  void navigate(const std::string& url) override { log_->calls.push_back("navigate " + url); }
  void reload() override { log_->calls.push_back("reload"); }
  void set_bounds(const RECT& bounds) override {
    log_->calls.push_back("bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                          std::to_string(bounds.bottom - bounds.top));
  }
  void close() override { log_->calls.push_back("close"); }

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

  EngineFactory factory() {
    return [this](HWND window, const EngineSettings& given, std::shared_ptr<EngineEvents> raised,
                  EngineReady done) {
      ++made;
      parent = window;
      settings = given;
      events = std::move(raised);
      ready = std::move(done);
    };
  }
  void become_ready() { ready(std::make_unique<FakeEngine>(log)); }
  void fail(bool runtime_missing) {
    ready(std::unexpected(EngineFailure{"creation failed (0x80070002)", runtime_missing}));
  }
  std::vector<std::string> navigations() const {
    std::vector<std::string> out;
    for (const auto& call : log->calls) {
      if (call.rfind("navigate ", 0) == 0) out.push_back(call.substr(9));
    }
    return out;
  }
};

}  // namespace platform::win32::testing
