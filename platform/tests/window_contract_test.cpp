// What the core does for every engine: windows whose engine becomes ready
// later, permission decisions, initialization scripts and the bridge's name,
// calls handed to the UI thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/core/bridge_script.hpp"
#include "platform/core/builder.hpp"
#include "platform/core/context.hpp"
#include "platform/core/permission_policy.hpp"
#include "platform/core/ui_call.hpp"
#include "platform/headless/headless.hpp"

namespace platform {
namespace {

using headless::HeadlessBackend;
using headless::Process;
using headless::System;

constexpr const char* START = "https://app.example/start";
constexpr const char* APP_ORIGIN = "https://app.example";

// With `later` set, the headless engine holds the window back until release_windows(). An empty
// `bridge_name` leaves the builder's own default in place, and `after_build` runs inside setup,
// right after the window was built.
struct Options {
  bool later = false;
  std::string bridge_name = {};
  std::function<void(const AppHandle&)> after_build = {};
};

// The application under test. Its result is the process's exit code: 0 after a normal end, 101
// when run() fails, with the reason on stderr, where a test can capture it.
int run_window_app(const std::shared_ptr<HeadlessBackend>& backend, const Options& options) {
  // Set before run(), because the window is built in setup, which run() calls.
  backend->create_windows_later(options.later);
  Builder builder;
  if (!options.bridge_name.empty()) builder.bridge_name(options.bridge_name);
  builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    auto window = WebviewWindowBuilder(app, "main", START).initialization_script("init();").build();
    if (!window) return std::unexpected(window.error());
    if (options.after_build) options.after_build(app);
    return {};
  });
  auto ran = builder.run(Context{}, backend);
  if (!ran) {
    std::fprintf(stderr, "run: %s\n", ran.error().c_str());
    return 101;
  }
  return 0;
}

std::unique_ptr<Process> start(Options options) {
  // The options are captured by copy: the application goes on running after start() has returned
  // and its parameter is gone.
  return Process::start(std::make_shared<System>(), {"prog"},
                        [options](auto backend) { return run_window_app(backend, options); });
}

TEST(WindowReadiness, RequestsWaitForTheEngineAndRunInOrder) {
  // The four requests are made in setup, while the engine is still held back. Their results are
  // dropped because the test judges them by what the backend records.
  auto app = start({.later = true, .after_build = [](const AppHandle& handle) {
                      auto window = handle.get_window("main");
                      (void)window->set_title("one");
                      (void)window->navigate("https://app.example/two");
                      (void)window->set_overlay_icon(OverlayIcon{Image{1, 1, {1, 2, 3, 4}}, "rec"});
                      (void)window->focus();
                    }});
  ASSERT_TRUE(app->wait_running_or_ended());
  auto& backend = app->backend();
  auto before = backend.window("main");
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->requests.empty()) << "nothing reaches an engine that is not ready";
  backend.release_windows();
  auto after = backend.window("main");
  // The order is that of the calls above. The overlay's description is not part of its entry and
  // is checked separately.
  EXPECT_EQ(after->requests,
            (std::vector<std::string>{"title:one", "navigate:https://app.example/two",
                                      "overlay:set", "focus"}));
  EXPECT_EQ(after->overlay_description, "rec");
  backend.quit();
  EXPECT_EQ(app->wait(), 0);
}

TEST(WindowReadiness, AWindowThatNeverBecomesReadyEndsTheRunWithAnError) {
  auto app = start({.later = true});
  ASSERT_TRUE(app->wait_running_or_ended());
  ::testing::internal::CaptureStderr();
  app->backend().release_windows("the controller could not be created");
  // The wait comes before the capture is read, since run_window_app prints its line just before it
  // returns 101.
  EXPECT_EQ(app->wait(), 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "run: the window `main` could not be created: the controller could not be created\n");
}

TEST(InitScripts, BridgeFirstUnderTheApplicationsNameThenTheScript) {
  auto app = start({.bridge_name = "__SOME_APP__"});
  ASSERT_TRUE(app->wait_running_or_ended());
  auto window = app->backend().window("main");
  ASSERT_EQ(window->options.init_scripts.size(), 2u);
  EXPECT_EQ(window->options.init_scripts[0], bridge_script("__SOME_APP__", "ipc://localhost/"));
  EXPECT_EQ(window->options.init_scripts[1], "init();");
  // The expected value above comes from bridge_script() as well, so it would match even if the
  // name were missing. This looks for the name itself, quotes included.
  EXPECT_NE(window->options.init_scripts[0].find(R"("__SOME_APP__")"), std::string::npos);
}

TEST(InitScripts, ABridgeNameThatIsNoIdentifierIsRefused) {
  // A leading digit, a hyphen, a space, and a name whose quote would end a string literal and go
  // on as code.
  for (const char* name : {"1abc", "a-b", "a b", "x\";alert(1);//"}) {
    Builder builder;
    builder.bridge_name(name);
    auto backend = std::make_shared<HeadlessBackend>(std::make_shared<System>(),
                                                     std::vector<std::string>{"prog"});
    // No Process is needed: run() is called on the test's own thread and has to come back with the
    // refusal by itself.
    auto ran = builder.run(Context{}, backend);
    ASSERT_FALSE(ran) << name;
    EXPECT_NE(ran.error().find("not a JavaScript identifier"), std::string::npos);
  }
  EXPECT_TRUE(is_bridge_name("__APP_BRIDGE__"));
  EXPECT_TRUE(is_bridge_name("$b1"));
}

// In an iframe window.top and window.self differ, so the script is skipped there. The line break
// before the closing brace keeps a script that ends in a // comment from swallowing it.
TEST(InitScripts, TheFrameWrapperRunsTheScriptInTheTopLevelDocumentOnly) {
  const std::string wrapped = top_level_only("var x = 1;");
  EXPECT_EQ(wrapped, "if (window.top === window.self) {\nvar x = 1;\n}\n");
}

// Permission requests as the core decides them, through the headless engine.
class Permissions : public ::testing::Test {
 protected:
  // googletest makes a new fixture for each test, so an answer remembered in one test cannot
  // decide a request in another.
  void SetUp() override {
    app_ = start({});
    ASSERT_TRUE(app_->wait_running_or_ended());
  }
  // true or false is a decision made at once; nullopt means a question is open, and its outcome
  // shows up later in permission_answers().
  std::optional<bool> ask(std::string origin, std::vector<PermissionKind> kinds) {
    return app_->backend().permission_request("main", {std::move(origin), std::move(kinds)});
  }
  // Counts the questions put so far, answered ones included.
  size_t questions() { return app_->backend().window("main")->questions.size(); }
  std::unique_ptr<Process> app_;
};

// Scheme and port count as part of the origin, one unsupported kind denies the whole request, and
// so does an empty list. Comparing with false also rules out nullopt, an open question.
TEST_F(Permissions, OtherOriginsAndOtherKindsAreDeniedWithoutAsking) {
  struct Case {
    std::string origin;
    std::vector<PermissionKind> kinds;
  } cases[] = {
      {"https://other.example", {PermissionKind::Microphone}},
      {"http://app.example", {PermissionKind::Microphone}},
      {"https://app.example:8443", {PermissionKind::Camera}},
      {"", {PermissionKind::Microphone}},
      {"null", {PermissionKind::Microphone}},
      {APP_ORIGIN, {PermissionKind::Other}},
      {APP_ORIGIN, {PermissionKind::Microphone, PermissionKind::Other}},
      {APP_ORIGIN, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.origin, c.kinds), false) << c.origin;
  EXPECT_EQ(questions(), 0u);
}

TEST_F(Permissions, TheAppOriginAsksOnceAndTheAnswerHoldsPerKind) {
  EXPECT_EQ(ask(APP_ORIGIN, {PermissionKind::Microphone}), std::nullopt);
  // A second request while the question is open waits for the same answer.
  EXPECT_EQ(ask(APP_ORIGIN, {PermissionKind::Microphone}), std::nullopt);
  EXPECT_EQ(questions(), 1u);
  app_->backend().answer_question("main", true);
  // One answer settles both waiting requests, hence two entries for one question.
  EXPECT_EQ(app_->backend().permission_answers(), (std::vector<bool>{true, true}));
  EXPECT_EQ(ask(APP_ORIGIN, {PermissionKind::Microphone}), true);
  // Another kind is another question; a refusal holds as well.
  EXPECT_EQ(ask(APP_ORIGIN, {PermissionKind::Camera}), std::nullopt);
  app_->backend().answer_question("main", false);
  EXPECT_EQ(ask(APP_ORIGIN, {PermissionKind::Camera}), false);
  // The microphone was allowed and the camera refused, so the remembered refusal decides the pair
  // and the count stays at two.
  EXPECT_EQ(ask(APP_ORIGIN, {PermissionKind::Microphone, PermissionKind::Camera}), false);
  EXPECT_EQ(questions(), 2u);
}

TEST_F(Permissions, ADismissedQuestionDeniesThatRequestOnly) {
  EXPECT_EQ(ask(APP_ORIGIN, {PermissionKind::Screen}), std::nullopt);
  // nullopt stands for closing the question without choosing. The waiting request gets false, but
  // nothing is remembered, so the same request opens a second question.
  app_->backend().answer_question("main", std::nullopt);
  EXPECT_EQ(app_->backend().permission_answers(), (std::vector<bool>{false}));
  EXPECT_EQ(ask(APP_ORIGIN, {PermissionKind::Screen}), std::nullopt) << "asked again";
  EXPECT_EQ(questions(), 2u);
}

TEST(UiCall, OpenOutsideFromAnotherThreadRunsOnTheUiThread) {
  auto system = std::make_shared<System>();
  std::optional<AppHandle> handle;
  auto app = Process::start(system, {"prog"}, [&](auto backend) {
    Builder builder;
    builder.setup([&](const AppHandle& a) -> std::expected<void, std::string> {
      handle.emplace(a);
      return {};
    });
    return builder.run(Context{}, backend) ? 0 : 1;
  });
  // `handle` is filled in setup, so it is not used before this wait returns.
  ASSERT_TRUE(app->wait_running_or_ended());
  // While the UI thread is busy, the call waits for it.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  // run_on_ui() returns without waiting for its task; otherwise the test would block here, before
  // it could set `release`.
  ASSERT_TRUE(handle->run_on_ui([&] {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return release; });
  }));
  system->fail_opens("no handler");
  std::expected<void, std::string> opened;
  std::thread caller([&] { opened = handle->open_outside("https://x.example/"); });
  std::this_thread::sleep_for(
      std::chrono::milliseconds(50));  // nothing to wait on: it must not happen
  EXPECT_TRUE(system->opened().empty());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  // The join also makes `opened` ready to read, as the other thread writes it.
  caller.join();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no handler") << "the backend's answer comes back to the caller";
  EXPECT_EQ(system->opened(), std::vector<std::string>{"https://x.example/"});
  app->backend().quit();
  EXPECT_EQ(app->wait(), 0);
  auto late = handle->open_outside("https://y.example/");
  EXPECT_FALSE(late) << "after the loop the call fails instead of waiting forever";
  // Locals are destroyed in reverse order, so without this the handle would outlive `app`.
  handle.reset();
}

}  // namespace
}  // namespace platform
