// The Win32 backend under the platform's core, with a fake engine in place of
// WebView2: what the core and the backend do together for a window whose
// engine becomes ready later.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/builder.hpp"
#include "platform/core/context.hpp"
#include "platform/win32/tests/fake_engine.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_backend.hpp"

namespace platform::win32 {
namespace {

using testing::FakeEngineFactory;

constexpr char START[] = "https://app.example/start";

// What the backend's two hooks record: the origins asked about and the texts told to the user.
struct Seen {
  std::vector<std::string> prompts;
  std::vector<std::string> told;
};

// Runs an application with one window "main" on the Win32 backend; `then`
// runs on the UI thread once the window has been built.
std::expected<RunOutcome, std::string> run_app(FakeEngineFactory& engine, Seen& seen,
                                               std::function<void(const AppHandle&)> then,
                                               LoadFailureHook load_failure = {}) {
  Win32BackendOptions options;
  options.engine = engine.factory();
  // Says yes to whatever reaches it, so a false answer in a test must come from the backend and
  // not from the prompt.
  options.ask_permission = [&seen](HWND, const PermissionRequest& request,
                                   PermissionAnswer answer) {
    seen.prompts.push_back(request.origin);
    answer(true);
  };
  options.tell_engine_failure = [&seen](const std::string&, const std::string& text) {
    seen.told.push_back(text);
  };
  Builder builder;
  builder.setup([then, load_failure](const AppHandle& app) -> std::expected<void, std::string> {
    WebviewWindowBuilder made(app, "main", START);
    made.initialization_script("init();");
    if (load_failure) made.on_load_failure(load_failure);
    auto window = made.build();
    if (!window) return std::unexpected(window.error());
    then(app);
    return {};
  });
  return builder.run(Context{}, make_win32_backend(std::move(options)));
}

std::wstring title_of(HWND window) {
  std::array<wchar_t, 256> text{};
  const int length = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  // GetWindowTextW returns 0 for an empty title and for a failure; both give an empty string here.
  // A title longer than 255 characters comes back cut.
  return std::wstring(text.data(), static_cast<size_t>(length > 0 ? length : 0));
}

// The three requests are made while the fake engine is not ready yet. A queued task then records
// the navigations before and after become_ready, which shows both that nothing reached the engine
// early and that nothing was lost.
TEST(Win32App, RequestsMadeBeforeTheEngineIsReadyRunInOrderOnceItIs) {
  FakeEngineFactory engine;
  Seen seen;
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::wstring title;
  auto ran = run_app(engine, seen, [&](const AppHandle& app) {
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    (void)window->set_title("one");
    (void)window->navigate("https://app.example/two");
    (void)window->set_title("three");
    (void)app.run_on_ui([&engine, &before, &after, &title, app] {
      before = engine.navigations();
      engine.become_ready();
      (void)app.run_on_ui([&engine, &after, &title, app] {
        // Read one turn of the queue later, so that tasks posted during become_ready can run
        // first.
        after = engine.navigations();
        title = title_of(engine.parent);
        app.exit();
      });
    });
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(before.empty());
  EXPECT_EQ(after, (std::vector<std::string>{START, "https://app.example/two"}));
  EXPECT_EQ(title, L"three");
}

TEST(Win32App, TheScriptsAreWrappedForTopLevelDocumentsWithTheBridgeFirst) {
  FakeEngineFactory engine;
  Seen seen;
  // The run ends without become_ready: the scripts are checked in the settings the fake engine
  // holds, which needs no ready engine.
  auto ran = run_app(engine, seen, [](const AppHandle& app) { app.exit(); });
  ASSERT_TRUE(ran) << ran.error();
  const auto& scripts = engine.settings.document_scripts;
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[0].find("ipc://localhost/"), std::string::npos) << "the bridge comes first";
  EXPECT_NE(scripts[1].find("init();"), std::string::npos);
  EXPECT_NE(scripts[1], "init();") << "WebView2 runs scripts in frames: they must be wrapped";
}

TEST(Win32App, PermissionsOfAnotherOriginAreDeniedWithoutADialogAndAnswersAreKept) {
  FakeEngineFactory engine;
  Seen seen;
  std::vector<bool> settled;
  auto ran = run_app(engine, seen, [&](const AppHandle& app) {
    (void)app.run_on_ui([&engine, &settled, app] {
      engine.become_ready();
      auto settle = [&settled](bool allow) { settled.push_back(allow); };
      // A foreign origin, answered false with no prompt. The two requests after it differ from
      // each other in the path alone, so they share one origin and the second is settled by the
      // answer to the first.
      engine.events->permission({"https://ads.example/frame", {PermissionKind::Microphone}},
                                settle);
      engine.events->permission({"https://app.example/a", {PermissionKind::Microphone}}, settle);
      engine.events->permission({"https://app.example/b", {PermissionKind::Microphone}}, settle);
      // The question is put from the window's own message, after this task:
      // the run ends once every request is settled.
      // At most 1000 turns of the queue: then the expectations below fail.
      auto until_settled = std::make_shared<std::function<void(int)>>();
      *until_settled = [&settled, app, weak = std::weak_ptr(until_settled)](int turns) {
        // The function holds itself weakly, since a strong reference would form a cycle and never
        // be freed; each posted task carries the strong one that keeps it alive for the next turn.
        if (settled.size() >= 3 || turns >= 1000) return app.exit();
        (void)app.run_on_ui([self = weak.lock(), turns] { (*self)(turns + 1); });
      };
      (*until_settled)(0);
    });
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(settled, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(seen.prompts, std::vector<std::string>{"https://app.example"})
      << "asked once, for the app's own origin only";
}

TEST(Win32App, WithoutTheRuntimeTheUserIsToldOnceAndTheRunEndsWithTheSameText) {
  FakeEngineFactory engine;
  Seen seen;
  auto ran = run_app(engine, seen, [&engine](const AppHandle& app) {
    (void)app.run_on_ui([&engine] { engine.fail(true); });
  });
  ASSERT_FALSE(ran);
  // A search, as the run's error may carry more around the message; the text told to the user must
  // equal it exactly.
  EXPECT_NE(ran.error().find(runtime_missing_message()), std::string::npos) << ran.error();
  EXPECT_EQ(ran.error().find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(seen.told, std::vector<std::string>{runtime_missing_message()});
}

// How each posted task ended: run, or destroyed unrun; on which thread; and
// whether `run` had returned by then.
struct TaskEnd {
  bool ran = false;
  DWORD thread = 0;
  bool after_run = false;
};

// Shared by the poster thread and the UI thread: the mutex guards ends, while run_returned is
// atomic because the test sets it without the lock.
struct TaskLog {
  std::mutex mutex;
  std::map<int, TaskEnd> ends;
  std::atomic<bool> run_returned{false};
};

// Sits in a posted task and reports from its destructor, so the log learns on which thread the
// task ended even if it was not run.
struct Watched {
  std::shared_ptr<TaskLog> log;
  int index = 0;
  bool ran = false;
  ~Watched() {
    std::lock_guard lock(log->mutex);
    log->ends[index] = TaskEnd{ran, ::GetCurrentThreadId(), log->run_returned.load()};
  }
};

// Posts 2000 tasks from another thread and asks the loop to quit in the middle, so that posts race
// with the shutdown. Whatever post accepted must have ended on the UI thread before run returned;
// a refused task may end on the poster thread and is not checked.
TEST(Win32App, EveryAcceptedTaskHasRunOrIsDestroyedOnTheUiThreadBeforeRunReturns) {
  auto backend = make_win32_backend();
  auto log = std::make_shared<TaskLog>();
  std::vector<int> accepted;
  DWORD ui = 0;
  std::thread poster;
  auto ran = backend->run([&]() -> std::expected<void, std::string> {
    ui = ::GetCurrentThreadId();
    poster = std::thread([&] {
      for (int i = 0; i < 2000; ++i) {
        // The temporary Watched is copied into the shared one and, on its own destruction, logs an
        // unrun end on the poster thread. The real end overwrites that entry later; a task that
        // was not destroyed would keep it and fail the thread check below.
        auto watched = std::make_shared<Watched>(Watched{log, i, false});
        // Moved in: the task holds the only reference, so its end is the task's.
        if (backend->post([watched = std::move(watched)] { watched->ran = true; })) {
          accepted.push_back(i);
        }
        // Tasks 501 to 1999 are posted after this request, so some may be accepted while the loop
        // is ending and others refused.
        if (i == 500) backend->quit();
      }
    });
    return {};
  });
  // Set before the join: a task destroyed from here on is logged with after_run true.
  log->run_returned = true;
  // The poster alone writes accepted; the join makes it readable here without a lock.
  poster.join();
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_FALSE(accepted.empty());
  std::lock_guard lock(log->mutex);
  for (const int index : accepted) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(log->ends.contains(index));
    const TaskEnd& end = log->ends[index];
    EXPECT_FALSE(end.after_run) << "an accepted task outlived the run";
    EXPECT_EQ(end.thread, ui) << (end.ran ? "ran" : "was destroyed") << " off the UI thread";
  }
  EXPECT_FALSE(backend->post([] {})) << "the loop is gone";
}

// Nothing here calls exit: the run has to end because its last window closed.
TEST(Win32App, ClosingTheOnlyWindowEndsTheRun) {
  FakeEngineFactory engine;
  Seen seen;
  auto ran = run_app(engine, seen, [&engine](const AppHandle& app) {
    (void)app.run_on_ui([&engine] {
      engine.become_ready();
      ::PostMessageW(engine.parent, WM_CLOSE, 0, 0);
    });
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(engine.log->calls.back(), "close");
}

// IsSuccess false: the hook's page comes through NavigateToString, and while
// it shows, the bridge serves none of its calls, whatever origin they claim;
// the next load ends that.
TEST(Win32App, AFailedLoadShowsTheHooksPageWhoseCallsAreRefusedUntilTheNextLoad) {
  FakeEngineFactory engine;
  Seen seen;
  std::vector<LoadFailure> failures;
  std::optional<EngineResponse> while_shown;
  std::optional<EngineResponse> after;
  auto ran = run_app(
      engine, seen,
      [&](const AppHandle& app) {
        (void)app.run_on_ui([&engine, &while_shown, &after, app] {
          engine.become_ready();
          // The numbers 1, 2 and 3 given to the events below tell three navigations apart: the
          // failed load, the page put in its place, and the retry.
          ASSERT_TRUE(engine.events->navigation_starting({START, false, false}));
          engine.events->content_loading(START, 1);
          engine.events->navigation_failed(
              {START, LoadFailureKind::Network, "WebErrorStatus 12 (CANNOT_CONNECT)", 0}, 1);
          // The same failed navigation is also reported as completed without success; the hook
          // must still have run just once, as the size check after the run demands.
          engine.events->navigation_completed(START, 1, false, 12);
          ASSERT_TRUE(engine.events->navigation_starting({"about:blank", false, false}));
          engine.events->content_loading("about:blank", 2);
          engine.events->navigation_completed("about:blank", 2, true, 0);
          // It claims the app's own origin and start page, which must not help while the
          // replacement page shows. The same request is sent again once navigation 3 is loading,
          // so the two answers can be compared.
          engine.events->bridge_request(
              {"POST", "ipc://localhost/anything", "https://app.example", "{}", START},
              [&while_shown](EngineResponse response) { while_shown = std::move(response); });
          // The retry's document: the core's checks are the page's usual ones again.
          ASSERT_TRUE(engine.events->navigation_starting({START, false, false}));
          engine.events->content_loading(START, 3);
          engine.events->bridge_request(
              {"POST", "ipc://localhost/anything", "https://app.example", "{}", START},
              [&after](EngineResponse response) { after = std::move(response); });
          app.exit();
        });
      },
      [&failures](const LoadFailure& failure) -> std::optional<std::string> {
        failures.push_back(failure);
        return "<p>接続できません</p>";
      });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].url, START);
  EXPECT_EQ(engine.count("navigate_to_string <p>接続できません</p>"), 1u);
  ASSERT_TRUE(while_shown);
  EXPECT_EQ(while_shown->status, 403u);
  const auto text = [](const EngineResponse& response) {
    return std::string(response.body.begin(), response.body.end());
  };
  EXPECT_NE(text(*while_shown).find("in place of a failed load may call nothing"),
            std::string::npos)
      << text(*while_shown);
  // Refused by the usual steps (this app grants nothing), not for being the page in place.
  ASSERT_TRUE(after);
  // The status is left out here: the second request is refused as well, and the reason is what
  // must differ.
  EXPECT_EQ(text(*after).find("in place of a failed load"), std::string::npos) << text(*after);
}

}  // namespace
}  // namespace platform::win32
