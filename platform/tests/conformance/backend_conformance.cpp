#include "platform/tests/conformance/backend_conformance.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/core/app.hpp"
#include "platform/core/builder.hpp"

namespace platform::conformance {

std::string case_name(const testing::TestParamInfo<BackendUnderTest>& info) {
  return info.param.name;
}

std::expected<RunOutcome, std::string> BackendConformance::run_app(
    const std::function<void(const AppHandle&)>& scenario, Builder builder) {
  std::thread scenario_thread;
  builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    auto window = WebviewWindowBuilder(app, "main", GetParam().start_url()).title("t").build();
    if (!window) return std::unexpected(window.error());
    // From the loop's first task: the scenario starts once the loop runs, not
    // while setup is still returning (a test API may wait for the loop).
    return app.run_on_ui([&, app] {
      scenario_thread = std::thread([&, app] {
        scenario(app);
        app.exit();
      });
    });
  });
  auto outcome = builder.run(Context{}, backend_);
  if (scenario_thread.joinable()) scenario_thread.join();
  return outcome;
}

void BackendConformance::SetUp() {
  auto made = GetParam().make();
  backend_ = std::move(made.backend);
  driver_ = std::move(made.driver);
}

namespace {

using namespace std::chrono_literals;
constexpr auto LIMIT = 20s;

// Something to wait for, with a limit; the test fails naming what it waited for.
class Signal {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  [[nodiscard]] bool wait(std::chrono::milliseconds limit = LIMIT) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

TEST_P(BackendConformance, PostsFromManyThreadsRunOnTheUiThreadInEachThreadsOrder) {
  constexpr int THREADS = 6;
  constexpr int EACH = 300;
  std::vector<std::vector<int>> seen(THREADS);
  std::atomic<int> off_thread{0};
  std::atomic<int> done{0};
  Signal all_ran;
  const auto ui = std::this_thread::get_id();
  auto ran = run_app([&](const AppHandle& app) {
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < EACH; ++i) {
          ASSERT_TRUE(app.run_on_ui([&, t, i] {
            if (std::this_thread::get_id() != ui) ++off_thread;
            seen[t].push_back(i);
            if (++done == THREADS * EACH) all_ran.set();
          }));
        }
      });
    }
    for (auto& poster : posters) poster.join();
    EXPECT_TRUE(all_ran.wait()) << "waited for every posted task to run";
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(off_thread.load(), 0);
  for (int t = 0; t < THREADS; ++t) {
    ASSERT_EQ(seen[t].size(), size_t{EACH}) << "thread " << t;
    EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
  }
}

TEST_P(BackendConformance, AQuitBeforeRunEndsRightAfterSetupAndTasksPostedBeforeStillRun) {
  bool early_ran = false;
  ASSERT_TRUE(backend().post([&] { early_ran = true; })) << "a post before run is kept";
  backend().quit();
  bool setup_ran = false;
  auto ran = backend().run([&]() -> std::expected<void, std::string> {
    setup_ran = true;
    return {};
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(setup_ran);
  EXPECT_TRUE(early_ran);
}

TEST_P(BackendConformance, EveryAcceptedTaskRunsBeforeRunReturnsAndLaterPostsFail) {
  std::atomic<int> accepted{0};
  std::atomic<int> ran_count{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> ran_after_return{false};
  std::optional<std::string> late_error;
  const auto ui = std::this_thread::get_id();
  std::atomic<bool> off_thread{false};
  auto ran = run_app([&](const AppHandle& app) {
    // Tasks that keep the UI thread busy while more are queued behind them,
    // and a quit in the middle of them.
    for (int i = 0; i < 200; ++i) {
      if (i == 100) app.exit();
      auto posted = app.run_on_ui([&] {
        if (returned) ran_after_return = true;
        if (std::this_thread::get_id() != ui) off_thread = true;
        std::this_thread::sleep_for(100us);
        ++ran_count;
      });
      if (posted) ++accepted;
    }
  });
  returned = true;
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran_count.load(), accepted.load()) << "accepted tasks that never ran";
  EXPECT_FALSE(ran_after_return);
  EXPECT_FALSE(off_thread);
  auto late = backend().post([] {});
  ASSERT_FALSE(late) << "a post after the end";
  EXPECT_EQ(late.error(), "the UI loop has ended; the task was not queued");
}

TEST_P(BackendConformance, SetupFailingEndsTheLoopTheSameWay) {
  bool queued_ran = false;
  auto ran = backend().run([&]() -> std::expected<void, std::string> {
    EXPECT_TRUE(backend().post([&] { queued_ran = true; }));
    return std::unexpected(std::string("no config"));
  });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "no config");
  EXPECT_TRUE(queued_ran) << "posted during setup: accepted, so it ran";
  EXPECT_FALSE(backend().post([] {}));
}

TEST_P(BackendConformance, SetupThrowingEndsTheLoopTheSameWayAndTheExceptionComesOut) {
  bool queued_ran = false;
  bool window_gone_inside = false;
  std::atomic<bool> running{true};
  Builder builder;
  struct Guard {
    std::function<void()> on_destroy;
    ~Guard() { on_destroy(); }
  };
  builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    auto guard = std::make_shared<Guard>(Guard{[&] { window_gone_inside = running.load(); }});
    auto window = WebviewWindowBuilder(app, "main", GetParam().start_url())
                      .on_page_load([guard](const std::string&, PageLoadEvent) {})
                      .build();
    if (!window) return std::unexpected(window.error());
    EXPECT_TRUE(app.run_on_ui([&] { queued_ran = true; }));
    throw std::runtime_error("setup broke");
  });
  EXPECT_THROW(
      {
        try {
          (void)builder.run(Context{}, backend_);
        } catch (...) {
          running = false;
          throw;
        }
      },
      std::runtime_error);
  EXPECT_TRUE(queued_ran);
  EXPECT_TRUE(window_gone_inside) << "the window went inside run, not after";
  EXPECT_FALSE(backend().post([] {}));
}

TEST_P(BackendConformance, WindowsAreDestroyedOnTheUiThreadBeforeRunReturns) {
  struct Guard {
    std::function<void()> on_destroy;
    ~Guard() { on_destroy(); }
  };
  std::atomic<bool> returned{false};
  std::optional<bool> destroyed_on_ui;
  bool destroyed_before_return = false;
  const auto ui = std::this_thread::get_id();
  Builder builder;
  std::thread scenario;
  builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    auto guard = std::make_shared<Guard>(Guard{[&] {
      destroyed_on_ui = std::this_thread::get_id() == ui;
      destroyed_before_return = !returned;
    }});
    auto window = WebviewWindowBuilder(app, "main", GetParam().start_url())
                      .on_navigation([guard](const NavigationRequest&) { return true; })
                      .build();
    if (!window) return std::unexpected(window.error());
    scenario = std::thread([app] { app.exit(); });
    return {};
  });
  auto ran = builder.run(Context{}, backend_);
  returned = true;
  scenario.join();
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(destroyed_on_ui.has_value()) << "the window was never destroyed";
  EXPECT_TRUE(*destroyed_on_ui);
  EXPECT_TRUE(destroyed_before_return);
}

TEST_P(BackendConformance, NavigateRefusesAnUrlThatIsNotAbsoluteWithItsReason) {
  auto ran = run_app([&](const AppHandle& app) {
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    for (const char* bad : {"/relative", "", "https://exa mple/"}) {
      auto sent = window->navigate(bad);
      ASSERT_FALSE(sent) << bad;
      EXPECT_EQ(sent.error().rfind("cannot navigate to \"" + std::string(bad) + "\": ", 0), 0u)
          << sent.error();
    }
    EXPECT_TRUE(window->navigate(GetParam().start_url()));
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_P(BackendConformance, AWindowReadyLateGetsTheRequestsQueuedBeforeInOrder) {
  if (!driver().windows_later(backend()))
    GTEST_SKIP() << GetParam().name << ": windows are ready at once";
  std::optional<std::vector<std::string>> requests;
  auto ran = run_app([&](const AppHandle& app) {
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->set_title("one"));
    ASSERT_TRUE(window->navigate("https://app.example/two"));
    ASSERT_TRUE(window->set_title("three"));
    auto before = driver().requests(backend(), "main");
    if (!before) return;  // the backend cannot tell; skipped below
    EXPECT_TRUE(before->empty()) << "nothing reaches a window before it is ready";
    ASSERT_TRUE(driver().release_windows(backend()));
    ASSERT_TRUE(window->set_title("four"));
    requests = driver().requests(backend(), "main");
  });
  ASSERT_TRUE(ran) << ran.error();
  if (!requests) GTEST_SKIP() << GetParam().name << ": the test cannot read a window's requests";
  EXPECT_EQ(*requests, (std::vector<std::string>{"title:one", "navigate:https://app.example/two",
                                                 "title:three", "title:four"}));
}

TEST_P(BackendConformance, ARefusedNavigationReportsNoPageLoad) {
  std::mutex mutex;
  std::vector<std::string> loads;
  Builder builder;
  std::optional<bool> answer;
  std::thread scenario;
  builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    auto window = WebviewWindowBuilder(app, "main", GetParam().start_url())
                      .on_navigation([](const NavigationRequest& request) {
                        return request.url.find("refused") == std::string::npos;
                      })
                      .on_page_load([&](const std::string& url, PageLoadEvent) {
                        std::lock_guard lock(mutex);
                        loads.push_back(url);
                      })
                      .build();
    if (!window) return std::unexpected(window.error());
    return app.run_on_ui([&, app] {
      scenario = std::thread([&, app] {
        answer = driver().engine_navigation(backend(), "main", "https://other.example/refused");
        app.exit();
      });
    });
  });
  auto ran = builder.run(Context{}, backend_);
  if (scenario.joinable()) scenario.join();
  ASSERT_TRUE(ran) << ran.error();
  if (!answer) GTEST_SKIP() << GetParam().name << ": the test cannot start an engine navigation";
  EXPECT_FALSE(*answer);
  for (const auto& url : loads) EXPECT_EQ(url.find("refused"), std::string::npos) << url;
}

TEST_P(BackendConformance, ADeadRendererIsReloadedByTheOneRuleAndNotPastItsLimit) {
  std::optional<int> reloads;
  bool can = true;
  auto ran = run_app([&](const AppHandle&) {
    for (int i = 0; i < 5 && can; ++i) can = driver().kill_renderer(backend(), "main");
    reloads = driver().reloads(backend(), "main");
  });
  ASSERT_TRUE(ran) << ran.error();
  if (!can || !reloads) GTEST_SKIP() << GetParam().name << ": the test cannot end a renderer";
  EXPECT_EQ(*reloads, 3) << "five deaths in a moment: three reloads, then none";
}

}  // namespace
}  // namespace platform::conformance
