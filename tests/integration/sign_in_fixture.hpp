// Helpers for the sign-in and forwarding tests: a running shell, ways to hand it
// callback URLs, and readers for the URLs it opens and loads.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/builder.hpp"
#include "platform/core/plugins.hpp"
#include "src/lib/flags.hpp"
#include "src/lib/sign_in.hpp"
#include "tests/support/shell.hpp"

namespace talvoro::testing {

inline constexpr const char* EXE = "/usr/bin/talvoro-desktop";
inline constexpr const char* LOGIN = "https://app.talvoro.jp/api/auth/cognito/login";
inline constexpr const char* EXCHANGE = "https://app.talvoro.jp/api/auth/desktop/exchange?";
// The shell shows no local content, but the platform grants the event facility to
// it; posing as such a page is how a test emits an event into a running shell.
inline constexpr const char* LOCAL_PAGE = "local://localhost/";

// What the sign-in put into the URLs it made.
struct SignInStart {
  std::string opened;     // the URL handed to the system browser
  std::string challenge;  // its app_challenge
};
struct Exchange {
  std::string code;
  std::string verifier;
};

inline std::optional<std::string> query_value(const std::string& href, const std::string& name) {
  auto parsed = url::parse(href);
  if (!parsed) return std::nullopt;
  return url::SearchParams::parse(parsed->query().value_or("")).get(name);
}

// The exchange URL's two values, when `href` is one.
inline std::optional<Exchange> exchange_of(const std::string& href) {
  if (!href.starts_with(EXCHANGE)) return std::nullopt;
  auto code = query_value(href, "code");
  auto verifier = query_value(href, "verifier");
  if (!code || !verifier) return std::nullopt;
  return Exchange{*code, *verifier};
}

class SignInShell : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_process_flags();
    system_ = std::make_shared<platform::headless::System>();
    shell_ = Shell::start(system_);
    ASSERT_TRUE(shell_->running());
  }

  // The page goes to the login endpoint; returns what was opened outside.
  SignInStart start_sign_in(const std::string& query = "?next=%2Fmeetings") {
    const size_t before = system_->opened().size();
    EXPECT_FALSE(shell_->navigate(LOGIN + query)) << "the login navigation is cancelled";
    auto opened = system_->opened();
    EXPECT_EQ(opened.size(), before + 1);
    if (opened.size() != before + 1) return {};
    return {opened.back(), query_value(opened.back(), "app_challenge").value_or("")};
  }

  // Hands `payload` to the shell as a "deep-link://new-url" event.
  void emit_deep_link(const platform::Json& payload) {
    auto reply = shell_->invoke(
        "plugin:event|emit",
        {{"event", std::string(platform::DEEP_LINK_EVENT)}, {"payload", payload}}, LOCAL_PAGE);
    ASSERT_TRUE(is_json(reply, nullptr)) << describe(reply);
  }
  void deliver(const std::string& callback) { emit_deep_link(platform::Json::array({callback})); }

  // The main window once every request queued so far has run, including those
  // queued by routines that ran on the UI thread themselves.
  platform::headless::WindowState settled_window() {
    for (int i = 0; i < 4; ++i) shell_->backend().flush();
    return shell_->main_window();
  }

  std::vector<Exchange> exchanges() {
    std::vector<Exchange> found;
    for (const auto& href : settled_window().navigations) {
      if (auto exchange = exchange_of(href)) found.push_back(*exchange);
    }
    return found;
  }

  std::shared_ptr<platform::headless::System> system_;
  std::unique_ptr<Shell> shell_;
};

// An application with the sign-in's managed state and no window at all, for
// what happens when the main window is missing.
class WindowlessApp {
 public:
  explicit WindowlessApp(std::shared_ptr<platform::headless::System> system) {
    auto handle = std::make_shared<std::promise<std::optional<platform::AppHandle>>>();
    auto ready = handle->get_future();
    process_ = platform::headless::Process::start(
        std::move(system), {EXE},
        [handle](std::shared_ptr<platform::headless::HeadlessBackend> backend) {
          auto context = generated::make_generated_context();
          if (!context) {
            handle->set_value(std::nullopt);
            return 1;
          }
          platform::Builder builder;
          builder.manage(std::make_shared<PendingLogin>());
          builder.setup([handle](const platform::AppHandle& app) {
            handle->set_value(app);
            return std::expected<void, std::string>{};
          });
          return builder.run(std::move(*context), backend) ? 0 : 1;
        });
    app_ = ready.get();
    process_->wait_running_or_ended();
  }
  ~WindowlessApp() {
    app_.reset();
    process_.reset();
  }
  WindowlessApp(const WindowlessApp&) = delete;
  WindowlessApp& operator=(const WindowlessApp&) = delete;

  bool started() const { return app_.has_value(); }
  const platform::AppHandle& app() const { return *app_; }
  std::optional<std::string> pending_verifier() const {
    auto* pending = app_->try_state<PendingLogin>();
    platform::MutexLock lock(pending->mutex);
    return pending->verifier;
  }
  void flush() { process_->backend().flush(); }

 private:
  std::unique_ptr<platform::headless::Process> process_;
  std::optional<platform::AppHandle> app_;
};

}  // namespace talvoro::testing
