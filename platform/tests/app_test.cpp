// The platform core on the headless backend: routing, answers, events, deep
// links, single instance, the UI-thread guarantees.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/core/builder.hpp"
#include "platform/core/command.hpp"
#include "platform/core/context.hpp"
#include "platform/core/plugins.hpp"
#include "platform/core/task_pool.hpp"
#include "platform/headless/headless.hpp"

namespace platform {
namespace {

using headless::HeadlessBackend;
using headless::Process;
using headless::System;

constexpr const char* PAGE = "https://app.example/page";

Context test_context() {
  Context context;
  context.identifier = "org.example.test";
  context.plugins = Json::parse(R"({"deep-link": {"desktop": {"schemes": ["example"]}}})");
  for (const char* command :
       {"echo", "bytes", "late", "silent", "plugin:probe|ping", "plugin:probe|unknown",
        "plugin:nobody|x", "missing", "plugin:window|set_title", "plugin:event|emit",
        "plugin:opener|open_url"}) {
    context.grants.push_back({command, "main", false, {"https://app.example/*"}});
  }
  return context;
}

struct Probe final : Plugin {
  std::string name() const override { return "probe"; }
  bool handle(const AppHandle&, const std::string& command, const Invocation& call,
              const Responder& reply) override {
    if (command != "ping") return false;
    reply.ok(Json{{"window", call.window_label}, {"page", call.page_url}});
    return true;
  }
};

struct Observed {
  std::atomic<bool> hooks_on_ui{true};
  std::thread::id ui;
  std::vector<std::string> events;
  std::mutex mutex;
  std::vector<std::string> log;
  void note(std::string line) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(line));
  }
};

int run_app(std::shared_ptr<HeadlessBackend> backend, Observed& seen) {
  Builder builder;
  builder
      .plugin(single_instance_plugin(
          [&seen](const AppHandle&, std::vector<std::string> args, std::string cwd) {
            seen.note("second:" + std::to_string(args.size()) + ":" + cwd);
          }))
      .plugin(opener_plugin())
      .plugin(deep_link_plugin())
      .plugin(std::make_unique<Probe>())
      .invoke_handler([](const AppHandle& app, const Invocation& call, const Responder& reply) {
        if (call.command == "echo") return reply.ok(call.args), true;
        if (call.command == "bytes") return reply.raw({0, 1, 2, 255}), true;
        if (call.command == "late") {
          (void)app.spawn([reply] { reply.ok("from a task"); });
          return true;
        }
        if (call.command == "silent") return true;  // never answers
        return false;
      })
      .setup([&seen](const AppHandle& app) -> std::expected<void, std::string> {
        seen.ui = std::this_thread::get_id();
        app.listen(std::string(DEEP_LINK_EVENT),
                   [&seen](const Json& payload) { seen.note("event:" + payload.dump()); });
        auto links = app.deep_link_current();
        seen.note("current:" + (links && *links ? Json(**links).dump() : std::string("none")));
        auto window =
            WebviewWindowBuilder(app, "main", "https://app.example/")
                .on_navigation([&seen](const NavigationRequest& request) {
                  seen.hooks_on_ui = seen.hooks_on_ui && std::this_thread::get_id() == seen.ui;
                  return request.url.find("blocked") == std::string::npos;
                })
                .on_page_load([&seen](const std::string& url, PageLoadEvent kind) {
                  seen.hooks_on_ui = seen.hooks_on_ui && std::this_thread::get_id() == seen.ui;
                  seen.note(std::string(kind == PageLoadEvent::Started ? "started:" : "finished:") +
                            url);
                })
                .build();
        if (!window) return std::unexpected(window.error());
        return {};
      });
  auto ran = builder.run(test_context(), backend);
  if (!ran) return 101;
  return *ran == RunOutcome::HandedToPrimary ? 7 : 0;
}

class PlatformApp : public ::testing::Test {
 protected:
  std::unique_ptr<Process> start(std::vector<std::string> args) {
    return Process::start(
        system_, std::move(args), [this](auto backend) { return run_app(backend, seen_); },
        "/work");
  }
  std::shared_ptr<System> system_ = std::make_shared<System>();
  Observed seen_;
};

TEST_F(PlatformApp, RoutesCallsAndAnswersEachOnce) {
  auto app = start({"prog"});
  ASSERT_TRUE(app->wait_running_or_ended());
  auto& b = app->backend();
  auto echo = b.invoke("main", PAGE, "echo", Json{{"a", 1}});
  EXPECT_EQ(std::get<JsonReply>(echo).value, (Json{{"a", 1}}));
  EXPECT_EQ(std::get<RawReply>(b.invoke("main", PAGE, "bytes")).bytes,
            (std::vector<uint8_t>{0, 1, 2, 255}));
  EXPECT_EQ(std::get<JsonReply>(b.invoke("main", PAGE, "late")).value, "from a task");
  EXPECT_EQ(std::get<JsonReply>(b.invoke("main", PAGE, "plugin:probe|ping")).value,
            (Json{{"window", "main"}, {"page", PAGE}}));
  EXPECT_EQ(std::get<ErrorReply>(b.invoke("main", PAGE, "silent")).value,
            "command silent ended without an answer");
  for (const char* missing : {"missing", "plugin:probe|unknown", "plugin:nobody|x"}) {
    EXPECT_EQ(std::get<ErrorReply>(b.invoke("main", PAGE, missing)).value,
              std::string("command ") + missing + " not found");
  }
  auto refused = std::get<ErrorReply>(b.invoke("main", "https://other.example/", "echo")).value;
  EXPECT_EQ(refused, "echo not allowed on window \"main\" for this page; no grant permits it");
  EXPECT_EQ(app->backend().window_labels(), std::vector<std::string>{"main"});
}

TEST_F(PlatformApp, AStringArgumentThatIsMissingOrNoStringIsNamedInTheError) {
  auto app = start({"prog"});
  ASSERT_TRUE(app->wait_running_or_ended());
  struct Case {
    const char* command;
    const char* key;
    Json args;
  } cases[] = {
      {"plugin:window|set_title", "title", Json{{"title", 5}}},
      {"plugin:event|emit", "event", Json::object()},
      {"plugin:opener|open_url", "url", Json{{"url", nullptr}}},
  };
  for (const auto& c : cases) {
    auto reply = app->backend().invoke("main", PAGE, c.command, c.args);
    ASSERT_TRUE(std::holds_alternative<ErrorReply>(reply)) << c.command;
    EXPECT_EQ(std::get<ErrorReply>(reply).value, std::string("invalid args `") + c.key +
                                                     "` for command `" + c.command +
                                                     "`: expected a string");
  }
}

TEST_F(PlatformApp, HooksRunOnTheUiThread) {
  auto app = start({"prog"});
  ASSERT_TRUE(app->wait_running_or_ended());
  auto& b = app->backend();
  EXPECT_EQ(b.navigation("main", "https://app.example/ok"), true);
  EXPECT_EQ(b.navigation("main", "https://app.example/blocked"), false);
  EXPECT_EQ(b.navigation("nope", "https://app.example/"), std::nullopt);
  b.page_load("main", "https://app.example/a", PageLoadEvent::Started);
  b.page_load("main", "https://app.example/a", PageLoadEvent::Finished);
  EXPECT_TRUE(seen_.hooks_on_ui);
  app.reset();
  EXPECT_EQ(seen_.log, (std::vector<std::string>{"current:none", "started:https://app.example/a",
                                                 "finished:https://app.example/a"}));
}

TEST_F(PlatformApp, StartLinkIsTheOneArgumentOfADeclaredScheme) {
  struct Case {
    std::vector<std::string> args;
    std::string current;
  } cases[] = {
      {{"prog", "example://cb?code=1"}, R"(current:["example://cb?code=1"])"},
      {{"prog", "EXAMPLE://cb"}, R"(current:["example://cb"])"},
      {{"prog", "other://cb"}, "current:none"},
      {{"prog", "example://a", "x"}, "current:none"},
      {{"prog", "x", "example://a"}, "current:none"},
      {{"prog", "not a url"}, "current:none"},
      {{"prog"}, "current:none"},
  };
  for (const auto& c : cases) {
    Observed seen;
    auto app = Process::start(std::make_shared<System>(), c.args,
                              [&seen](auto backend) { return run_app(backend, seen); });
    ASSERT_TRUE(app->wait_running_or_ended());
    app.reset();
    ASSERT_FALSE(seen.log.empty());
    EXPECT_EQ(seen.log.front(), c.current) << c.args.size();
  }
}

TEST_F(PlatformApp, SecondCopyHandsItsArgumentsToTheFirst) {
  auto first = start({"prog"});
  ASSERT_TRUE(first->wait_running_or_ended());
  auto second = start({"prog", "example://cb?code=9"});
  EXPECT_EQ(second->wait(), 7);
  auto third = start({"prog", "--flag"});
  EXPECT_EQ(third->wait(), 7);
  EXPECT_TRUE(second->backend().window_labels().empty());
  first.reset();
  EXPECT_EQ(seen_.log, (std::vector<std::string>{"current:none", R"(event:["example://cb?code=9"])",
                                                 "second:2:/work", "second:2:/work"}));
  // Once the first has ended, a new copy is the primary again.
  auto fourth = start({"prog"});
  ASSERT_TRUE(fourth->wait_running_or_ended());
  EXPECT_FALSE(fourth->finished());
}

TEST_F(PlatformApp, NewWindowRequestsNeverOpenAWindow) {
  auto app = start({"prog"});
  ASSERT_TRUE(app->wait_running_or_ended());
  for (const char* url : {"https://x.example/a", "http://x.example/", "mailto:a@b.example",
                          "javascript:alert(1)", "file:///etc/passwd", "tel:123", "bogus"}) {
    app->backend().new_window_request("main", url);
  }
  EXPECT_EQ(system_->opened(), (std::vector<std::string>{"https://x.example/a", "http://x.example/",
                                                         "mailto:a@b.example"}));
  EXPECT_EQ(app->backend().window_labels(), std::vector<std::string>{"main"});
}

TEST(TaskPool, GrowsSoBlockedTasksDoNotHoldUpOthers) {
  TaskPool pool(8);
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(pool.spawn([&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      // Every task waits for all eight: only possible if all run at once.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 8; });
    }));
  }
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 8; }));
  lock.unlock();
  pool.shutdown();
  EXPECT_FALSE(pool.spawn([] {}));
}

}  // namespace
}  // namespace platform
