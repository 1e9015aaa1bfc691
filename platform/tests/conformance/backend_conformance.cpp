#include "platform/tests/conformance/backend_conformance.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/core/app.hpp"
#include "platform/core/bridge_protocol.hpp"
#include "platform/core/builder.hpp"
#include "platform/core/command.hpp"
#include "platform/core/origin.hpp"
#include "platform/core/plugins.hpp"
#include "platform/tests/support/instance_inbox.hpp"

namespace platform::conformance {

std::string case_name(const testing::TestParamInfo<BackendUnderTest>& info) {
  return info.param.name;
}

std::expected<RunOutcome, std::string> BackendConformance::run_app(
    const std::function<void(const AppHandle&)>& scenario, Builder builder, Context context,
    const std::function<void(WebviewWindowBuilder&)>& window_hooks) {
  std::thread scenario_thread;
  builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    WebviewWindowBuilder main(app, "main", GetParam().start_url());
    main.title("t").on_page_load([driver = driver_](const std::string& url, PageLoadEvent kind) {
      driver->page_loaded(url, kind);
    });
    if (window_hooks) window_hooks(main);
    auto window = main.build();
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
  auto outcome = builder.run(std::move(context), backend_);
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

}  // namespace

bool on_ui_and_wait(Backend& backend, std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  if (!backend.post([fn = std::move(fn), done] {
        fn();
        done->set_value();
      })) {
    return false;
  }
  return finished.wait_for(LIMIT) == std::future_status::ready;
}

namespace {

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
                      .on_navigation([&](const NavigationRequest& request) {
                        const bool allowed = request.url.find("refused") == std::string::npos;
                        driver().navigation_decided(request.url, allowed);
                        return allowed;
                      })
                      .on_page_load([&](const std::string& url, PageLoadEvent kind) {
                        driver().page_loaded(url, kind);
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

// Commands the window's page may call, and what they answer.
constexpr const char* JSON_COMMAND = "conformance_json";  // its own arguments
constexpr const char* RAW_COMMAND = "conformance_raw";    // every byte value
constexpr const char* ERROR_COMMAND = "conformance_error";
constexpr const char* ERROR_TEXT = "refused: \xc3\xa4";

// Every byte value twice, NUL first: what a text conversion anywhere would spoil.
std::vector<uint8_t> every_byte() {
  std::vector<uint8_t> bytes;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<uint8_t>(b));
  }
  return bytes;
}

std::vector<uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The three commands, granted to the start page's origin in window "main".
Context granting_the_start_origin(const std::string& start_url) {
  Context context;
  const std::string origin = origin_of(start_url).value_or("");
  for (const char* command : {JSON_COMMAND, RAW_COMMAND, ERROR_COMMAND}) {
    context.grants.push_back(Grant{command, "main", false, {origin, origin + "/*"}});
  }
  return context;
}

Builder answering(std::atomic<int>& calls) {
  Builder builder;
  builder.invoke_handler(
      [&calls](const AppHandle&, const Invocation& call, const Responder& reply) {
        ++calls;
        if (call.command == JSON_COMMAND) {
          reply.ok(call.args);
        } else if (call.command == RAW_COMMAND) {
          reply.raw(every_byte());
        } else if (call.command == ERROR_COMMAND) {
          reply.error(ERROR_TEXT);
        } else {
          return false;
        }
        return true;
      });
  return builder;
}

TEST_P(BackendConformance, TheBridgeAnswersJsonRawAndErrorByteForByte) {
  // Key order, non-ASCII text, U+2028 and numbers as the page wrote them.
  const std::string args =
      "{\"z\":1,\"a\":\"\xc3\xa4 \xe2\x80\xa8\",\"n\":[0,-1.5,null,true],\"o\":{}}";
  struct Case {
    const char* what;
    std::string command;
    Reply reply;  // what the handler answers
    std::vector<uint8_t> body;
  };
  const Case cases[] = {
      {"json", JSON_COMMAND, JsonReply{Json::parse(args)}, bytes_of(args)},
      {"raw", RAW_COMMAND, RawReply{every_byte()}, every_byte()},
      {"error", ERROR_COMMAND, ErrorReply{Json(ERROR_TEXT)},
       bytes_of(std::string("\"") + ERROR_TEXT + "\"")},
  };
  std::atomic<int> calls{0};
  std::vector<std::optional<PageAnswer>> answers;
  auto ran = run_app(
      [&](const AppHandle&) {
        for (const auto& each : cases) {
          answers.push_back(driver().page_call(backend(), "main", PageCall{each.command, args}));
          if (!answers.back()) return;
        }
      },
      answering(calls), granting_the_start_origin(GetParam().start_url()));
  ASSERT_TRUE(ran) << ran.error();
  if (answers.empty() || !answers.front())
    GTEST_SKIP() << GetParam().name << ": the test cannot make a page call";
  ASSERT_EQ(answers.size(), std::size(cases)) << "a page call got no answer";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& got = answers[i];
    ASSERT_TRUE(got) << cases[i].what;
    const HttpAnswer expected = encode_reply(cases[i].reply);
    EXPECT_EQ(got->status, expected.status) << cases[i].what;
    EXPECT_EQ(got->kind, expected.kind) << cases[i].what;
    EXPECT_EQ(got->content_type, expected.content_type) << cases[i].what;
    EXPECT_EQ(got->body, cases[i].body) << cases[i].what;
  }
  EXPECT_EQ(calls.load(), 3);
}

TEST_P(BackendConformance, APageCallFromAFrameOfAnotherOriginIsRefusedBeforeAnyHandler) {
  std::atomic<int> calls{0};
  std::optional<PageAnswer> foreign;
  std::optional<PageAnswer> own;
  auto ran = run_app(
      [&](const AppHandle&) {
        foreign = driver().page_call(backend(), "main", PageCall{JSON_COMMAND, "{}", true});
        // The same call from the window's page gets through: the origin alone was refused.
        if (foreign) own = driver().page_call(backend(), "main", PageCall{JSON_COMMAND, "{}"});
      },
      answering(calls), granting_the_start_origin(GetParam().start_url()));
  ASSERT_TRUE(ran) << ran.error();
  if (!foreign) GTEST_SKIP() << GetParam().name << ": the test cannot call from another origin";
  EXPECT_EQ(foreign->status, 403u);
  EXPECT_EQ(foreign->kind, "error");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->kind, "json");
  EXPECT_EQ(calls.load(), 1) << "only the window's own page reached the handler";
}

TEST_P(BackendConformance, AMicrophoneRequestFromAnotherOriginIsDeniedWithoutAQuestion) {
  std::optional<bool> foreign;
  std::optional<int> asked_after_foreign;
  std::optional<bool> own;
  std::optional<int> asked_after_own;
  auto ran = run_app([&](const AppHandle&) {
    foreign = driver().ask_microphone(backend(), "main", true);
    asked_after_foreign = driver().questions(backend());
    if (!foreign) return;
    own = driver().ask_microphone(backend(), "main", false);
    asked_after_own = driver().questions(backend());
  });
  ASSERT_TRUE(ran) << ran.error();
  if (!foreign || !asked_after_foreign)
    GTEST_SKIP() << GetParam().name << ": the test cannot ask for a device";
  EXPECT_FALSE(*foreign);
  EXPECT_EQ(*asked_after_foreign, 0) << "the foreign frame was asked about";
  // The window's own page is asked about (the question is dismissed): the
  // silence above was the policy's, not a backend that never asks.
  ASSERT_TRUE(own && asked_after_own);
  EXPECT_FALSE(*own);
  EXPECT_EQ(*asked_after_own, 1);
}

// A stand-in for the shell's navigation decision, one verdict per row of its
// policy: its sign-in path, its admin area, its other pages, other sites,
// mail links, anything else.
std::string policy_verdict(const std::string& url, const std::string& app_origin) {
  if (url.starts_with(app_origin + "/")) {
    const std::string path = url.substr(app_origin.size());
    if (path.starts_with("/login")) return "sign-in";
    if (path.starts_with("/admin")) return "outside";
    return "dropped";  // a page of the app itself would need a second window
  }
  if (url.starts_with("https:") || url.starts_with("http:") || url.starts_with("mailto:"))
    return "outside";
  return "dropped";
}

TEST_P(BackendConformance, ANewWindowRequestReachesTheShellsDecisionAsGivenAndOpensNoWindow) {
  const std::string app = origin_of(GetParam().start_url()).value_or("");
  struct Row {
    const char* what;
    std::string url;
    const char* verdict;
  };
  // The last row is a foreign page again: once it has arrived, every row
  // before it has (the engine's events come in order).
  const Row rows[] = {
      {"foreign page", "https://other.example/page?q=1", "outside"},
      {"login path", app + "/login?next=%2Fmeetings", "sign-in"},
      {"admin path", app + "/admin/users", "outside"},
      {"app page", app + "/meetings/7", "dropped"},
      {"mailto", "mailto:team@example.com", "outside"},
      {"javascript:", "javascript:void(0)", "dropped"},
      {"last foreign page", "https://other.example/last", "outside"},
  };
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> decided;  // URL, verdict
  std::vector<std::string> navigations;
  Signal last_seen;
  const auto ui = std::this_thread::get_id();
  std::atomic<bool> off_thread{false};
  bool asked = true;
  std::optional<int> windows;
  auto hooks = [&](WebviewWindowBuilder& window) {
    window
        .on_navigation([&](const NavigationRequest& request) {
          std::lock_guard lock(mutex);
          navigations.push_back(request.url);
          return true;
        })
        .on_new_window([&](const NewWindowRequest& request) {
          if (std::this_thread::get_id() != ui) off_thread = true;
          std::lock_guard lock(mutex);
          decided.emplace_back(request.url, policy_verdict(request.url, app));
          if (request.url == rows[std::size(rows) - 1].url) last_seen.set();
        });
  };
  auto ran = run_app(
      [&](const AppHandle&) {
        for (const auto& row : rows)
          asked = asked && driver().request_new_window(backend(), "main", row.url);
        if (!asked) return;
        EXPECT_TRUE(last_seen.wait()) << "waited for the last request to reach the hook";
        windows = driver().window_count(backend());
      },
      {}, {}, hooks);
  ASSERT_TRUE(ran) << ran.error();
  if (!asked) GTEST_SKIP() << GetParam().name << ": the test cannot ask for a new window";
  EXPECT_FALSE(off_thread);
  std::lock_guard lock(mutex);
  size_t next = 0;
  for (const auto& row : rows) {
    // An engine may drop a javascript: target itself; then it reaches no hook.
    if (next < decided.size() && decided[next].first == row.url) {
      EXPECT_EQ(decided[next].second, row.verdict) << row.what;
      ++next;
    } else {
      EXPECT_STREQ(row.verdict, "dropped") << row.what << ": never reached the hook as given";
    }
  }
  EXPECT_EQ(next, decided.size()) << "requests the page never made, or out of order";
  for (const auto& row : rows) {
    for (const auto& url : navigations) EXPECT_NE(url, row.url) << row.what << " was navigated to";
  }
  if (windows) {
    EXPECT_EQ(*windows, 1) << "a second window was opened";
  }
}

// What the first copy heard, and whether any of it off the UI thread.
struct Arrivals {
  test_support::Inbox inbox;
  std::atomic<bool> off_ui{false};
};

using test_support::framed;

Builder hearing_copies(Arrivals& arrivals, std::thread::id ui) {
  Builder builder;
  builder.plugin(single_instance_plugin(
      [&arrivals, ui](const AppHandle&, std::vector<std::string> args, std::string cwd) {
        if (std::this_thread::get_id() != ui) arrivals.off_ui = true;
        arrivals.inbox.take(SecondInstance{std::move(args), std::move(cwd)});
      }));
  return builder;
}

TEST_P(BackendConformance, ALaterCopyHandsItsArgumentsAndDirectoryToTheFirstOnTheUiThread) {
  auto second = driver().another_copy();
  if (!second) GTEST_SKIP() << GetParam().name << ": the test cannot start another copy";
  Context context;
  context.identifier = test_support::unique_identifier("conformance-" + GetParam().name);
  Arrivals arrivals;
  std::optional<std::expected<InstanceRole, std::string>> role;
  auto ran = run_app(
      [&](const AppHandle&) {
        role = second->acquire_single_instance(context.identifier, [](SecondInstance) {
          ADD_FAILURE() << "the later copy was handed a copy";
        });
        if (*role) {
          EXPECT_TRUE(arrivals.inbox.wait(1, LIMIT)) << "waited for the first copy to hear it";
        }
      },
      hearing_copies(arrivals, std::this_thread::get_id()), context);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(role && *role) << (role ? role->error() : "no role");
  EXPECT_EQ(**role, InstanceRole::Secondary);
  ASSERT_EQ(arrivals.inbox.size(), 1u);
  auto heard = arrivals.inbox.wait(1, LIMIT);
  EXPECT_EQ(heard->args, second->process_args());
  EXPECT_EQ(heard->cwd, second->current_dir());
  EXPECT_FALSE(arrivals.off_ui);
}

TEST_P(BackendConformance, ABadMessageToTheFirstCopyIsDroppedAndTheNextCopyIsStillHeard) {
  Context context;
  context.identifier = test_support::unique_identifier("conformance-" + GetParam().name);
  const std::pair<const char*, std::string> bad[] = {
      {"not JSON", framed(9, "not json!")},
      {"JSON of the wrong shape", framed(12, R"({"args":"x"})")},
      {"a length over the limit", framed(0xffffffffu, "")},
  };
  Arrivals arrivals;
  bool can = true;
  std::shared_ptr<Backend> second;
  std::optional<std::expected<InstanceRole, std::string>> role;
  auto ran = run_app(
      [&](const AppHandle&) {
        for (const auto& [what, bytes] : bad) {
          auto acknowledged = driver().send_to_primary(context.identifier, bytes);
          if (!acknowledged) {
            can = false;
            return;
          }
          EXPECT_FALSE(*acknowledged) << what << " was acknowledged";
        }
        second = driver().another_copy();
        if (!second) return;
        role = second->acquire_single_instance(context.identifier, [](SecondInstance) {});
        if (*role) {
          EXPECT_TRUE(arrivals.inbox.wait(1, LIMIT)) << "waited for the copy after the bad ones";
        }
      },
      hearing_copies(arrivals, std::this_thread::get_id()), context);
  ASSERT_TRUE(ran) << ran.error();
  if (!can || !second)
    GTEST_SKIP() << GetParam().name << ": copies of this backend meet without a byte stream";
  ASSERT_TRUE(role && *role) << (role ? role->error() : "no role");
  EXPECT_EQ(**role, InstanceRole::Secondary);
  ASSERT_EQ(arrivals.inbox.size(), 1u) << "only the good copy is heard";
  EXPECT_EQ(arrivals.inbox.wait(1, LIMIT)->args, second->process_args());
}

}  // namespace
}  // namespace platform::conformance
