// The page-call pipeline: what reaches a command, what is refused before, and
// where the work is done. First with stand-ins for the application (to see
// which thread does what), then through a running application on the headless
// backend, response by response.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/bridge_protocol.hpp"
#include "platform/core/builder.hpp"
#include "platform/core/command.hpp"
#include "platform/core/context.hpp"
#include "platform/core/page_call.hpp"
#include "platform/headless/headless.hpp"

namespace platform {
namespace {

// PAGE lies on ORIGIN, so a request built from both passes the origin check. ORIGIN has no
// trailing slash because an Origin header holds only scheme, host and port.
constexpr const char* PAGE = "https://app.example/page";
constexpr const char* ORIGIN = "https://app.example";

std::string text_of(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The defaults give a call the pipeline accepts; each test then spoils one part. Passing
// std::nullopt as origin means the header is absent. The command is put into the path unescaped,
// so a test can write escapes such as "%20" itself.
PageCallRequest call_of(std::string command, std::string body,
                        std::optional<std::string> origin = ORIGIN) {
  return {"POST", std::move(origin), PAGE, "/" + std::move(command), std::move(body)};
}

// A body of `keys` distinct keys in one object, as a hostile page would send.
std::string many_keys(size_t keys) {
  // many_keys(2) gives {"k0":0,"k1":0}, and many_keys(0) gives {}. The keys are all different, so
  // none of them can be folded together as a duplicate.
  std::string body = "{";
  for (size_t i = 0; i < keys; ++i) {
    if (i) body += ',';
    body += "\"k" + std::to_string(i) + "\":0";
  }
  return body + "}";
}

// The application stood in for: its two queues are run by the test, so the
// test sees which work runs where.
class Steps {
 public:
  // The callbacks capture this, so a Steps object has to stay where it was built for as long as a
  // call may still use them. The queues and lists have no lock: a test that lets another thread
  // drain a queue joins that thread before it looks at them.
  Steps() {
    auto made = std::make_shared<PageCallSteps>();
    // Notes the command before deciding, so an empty asked list proves that the permission step
    // was not reached at all.
    made->permitted = [this](const Invocation& call) {
      asked.push_back(call.command);
      return call.command != "refused";
    };
    made->off_ui = [this](std::function<void()> work) {
      workers.push_back(std::move(work));
      return true;
    };
    made->on_ui = [this](std::function<void()> work) {
      ui.push_back(std::move(work));
      return true;
    };
    // Echoes the parsed arguments, so the answer's body also shows what the parser made of the
    // request.
    made->dispatch = [this](Invocation call, Responder reply) {
      dispatched.push_back(call.command);
      reply.ok(call.args);
    };
    steps = std::move(made);
  }
  void serve(PageCallRequest request) {
    // A plain callback, in contrast to from_any_thread below: the answer is then delivered by work
    // put on the ui queue, unless the call is settled while it is being served.
    serve_page_call(steps, "main", std::move(request),
                    [this](HttpResponse response) { answers.push_back(std::move(response)); });
  }
  // With an answer the backend takes on any thread; notes where each came.
  void serve_any_thread(PageCallRequest request) {
    serve_page_call(steps, "main", std::move(request),
                    PageCallAnswer::from_any_thread([this](HttpResponse response) {
                      answered_on.push_back(std::this_thread::get_id());
                      answers.push_back(std::move(response));
                    }));
  }
  // Takes each piece of work out of the queue before running it, because the work may append to
  // the same queue: a dispatched command queues its answer on ui. The loop goes on until the queue
  // is empty, so such follow-up work runs in the same drain.
  static void drain(std::deque<std::function<void()>>& queue) {
    while (!queue.empty()) {
      auto work = std::move(queue.front());
      queue.pop_front();
      work();
    }
  }

  std::shared_ptr<const PageCallSteps> steps;
  std::deque<std::function<void()>> workers, ui;
  std::vector<std::string> asked, dispatched;
  std::vector<HttpResponse> answers;
  std::vector<std::thread::id> answered_on;
};

TEST(PageCallPipeline, ARefusedCommandIsAnsweredAtOnceAndItsBodyNeverLookedAt) {
  Steps app;
  // 90000 keys are far over the limit on values, so a parse would have ended in a different error.
  // Getting the permission text instead shows that the grant is checked first.
  app.serve(call_of("refused", many_keys(90000)));
  ASSERT_EQ(app.answers.size(), 1u);
  EXPECT_EQ(text_of(app.answers[0].body),
            "\"refused not allowed on window \\\"main\\\" for this page; no grant permits it\"");
  EXPECT_TRUE(app.workers.empty()) << "no parse was even queued";
  EXPECT_TRUE(app.ui.empty());
}

TEST(PageCallPipeline, TheBodyIsParsedByAWorkerAndTheCommandRunsOnTheUiThread) {
  Steps app;
  app.serve(call_of("echo", R"({"a":[1,2]})"));
  // The second body is cut off after the colon, so its fault shows only when a worker parses it.
  app.serve(call_of("echo", "{\"a\":"));
  EXPECT_TRUE(app.answers.empty())
      << "serving a call on the UI thread decides nothing about its body";
  EXPECT_TRUE(app.ui.empty());
  ASSERT_EQ(app.workers.size(), 2u);

  // The workers run on a thread of their own: only they see the bodies.
  std::thread worker([&] { Steps::drain(app.workers); });
  // The join does more than wait: it makes what the worker wrote to the unlocked queues visible to
  // this thread.
  worker.join();
  EXPECT_TRUE(app.answers.empty()) << "answers are sent from the UI thread only";
  EXPECT_TRUE(app.dispatched.empty());
  Steps::drain(app.ui);  // the command, then the two answers
  Steps::drain(app.ui);
  EXPECT_EQ(app.dispatched, std::vector<std::string>{"echo"});
  ASSERT_EQ(app.answers.size(), 2u);
  // The failure comes first although its call was served second. After the worker, ui holds the
  // dispatch of call one and then the error answer of call two. Running the dispatch appends its
  // own answer behind that error, so the order is error, then echo.
  EXPECT_EQ(text_of(app.answers[0].body), "\"request body is not valid JSON\"");
  EXPECT_EQ(text_of(app.answers[1].body), R"({"a":[1,2]})");
}

// A call without arguments (the bridge sends "{}" for none) has nothing to
// parse: it runs at once, and only its answer goes through the UI queue. Any
// other body, whitespace around "{}" included, still goes to a worker.
TEST(PageCallPipeline, ACallWithoutArgumentsSkipsTheWorker) {
  Steps app;
  app.serve(call_of("echo", "{}"));
  app.serve(call_of("echo", ""));
  app.serve(call_of("echo", " {}"));
  app.serve(call_of("refused", "{}"));
  // Two of the four calls are dispatched while being served ("{}" and the empty body). " {}" waits
  // in workers, and the refused one does not get as far as its body.
  EXPECT_EQ(app.dispatched, (std::vector<std::string>{"echo", "echo"}));
  EXPECT_EQ(app.workers.size(), 1u);
  ASSERT_EQ(app.answers.size(), 1u) << "only the refusal is answered before the UI queue runs";
  EXPECT_TRUE(text_of(app.answers[0].body).starts_with("\"refused not allowed"));

  Steps::drain(app.ui);
  ASSERT_EQ(app.answers.size(), 3u);
  EXPECT_EQ(text_of(app.answers[1].body), "{}");
  // An empty body reaches the command as an empty object, so it echoes the same as "{}".
  EXPECT_EQ(text_of(app.answers[2].body), "{}");
  // The remaining call " {}" now takes the long way: parsed by the worker, dispatched from ui, and
  // its answer queued on ui again.
  std::thread worker([&] { Steps::drain(app.workers); });
  worker.join();
  Steps::drain(app.ui);
  Steps::drain(app.ui);
  ASSERT_EQ(app.answers.size(), 4u);
  EXPECT_EQ(text_of(app.answers[3].body), "{}");
}

// A backend that takes answers on any thread gets each from the thread that
// gives it: nothing of the answer goes through the UI queue.
TEST(PageCallPipeline, AnAnswerTakenOnAnyThreadComesFromTheThreadThatGivesIt) {
  Steps app;
  app.serve_any_thread(call_of("echo", "{}"));  // answered during the dispatch
  ASSERT_EQ(app.answers.size(), 1u);
  app.serve_any_thread(call_of("echo", "{\"a\":"));
  app.serve_any_thread(call_of("echo", R"({"a":1})"));
  std::thread::id worker_id;
  std::thread worker([&] {
    // Stored from inside the thread, because after join() the std::thread object no longer reports
    // the id of the thread it ran.
    worker_id = std::this_thread::get_id();
    Steps::drain(app.workers);
  });
  worker.join();
  ASSERT_EQ(app.answers.size(), 2u) << "the parse failure is answered by the worker";
  EXPECT_EQ(app.answered_on[1], worker_id);
  EXPECT_EQ(text_of(app.answers[1].body), "\"request body is not valid JSON\"");
  // Two bodies were parsed, but the failed one was answered on the spot, so only the dispatch of
  // {"a":1} is left for ui.
  ASSERT_EQ(app.ui.size(), 1u) << "only the command goes to the UI thread";
  Steps::drain(app.ui);
  EXPECT_TRUE(app.ui.empty()) << "its answer did not";
  ASSERT_EQ(app.answers.size(), 3u);
  EXPECT_EQ(text_of(app.answers[2].body), R"({"a":1})");
  // The test thread plays the UI thread: answer 0 was given while the call was being served, and
  // answer 2 while the ui queue was being drained here.
  EXPECT_EQ(app.answered_on[0], std::this_thread::get_id());
  EXPECT_EQ(app.answered_on[2], std::this_thread::get_id());
}

TEST(PageCallPipeline, CallsThatCannotBeTiedToTheWindowsPageNeverReachTheGrants) {
  Steps app;
  app.serve(call_of("echo", "{}", "https://ads.example"));
  app.serve(call_of("echo", "{}", std::nullopt));
  // "null" is the literal text browsers send as Origin for a page with an opaque origin. It is a
  // header with a value, not a missing one, and is refused all the same.
  app.serve(call_of("echo", "{}", "null"));
  // Written out by hand because call_of always makes a POST.
  app.serve({"GET", ORIGIN, PAGE, "/echo", ""});
  app.serve(call_of("", "{}"));
  // "%zz" is not a valid percent escape, so the name cannot be decoded. A valid escape is decoded
  // before the grants are asked, as "nobody%20grants" shows further down.
  app.serve(call_of("e%zzcho", "{}"));
  // One byte over the limit. The workers queue stays empty, so the size is judged before any parse
  // is queued.
  app.serve(call_of("echo", std::string(MAX_INVOKE_BODY + 1, ' ')));
  EXPECT_TRUE(app.asked.empty());
  EXPECT_TRUE(app.workers.empty());
  // All seven are answered without draining a queue, so each refusal is given while its call is
  // being served. The answers therefore stand in the order of the calls.
  ASSERT_EQ(app.answers.size(), 7u);
  const std::string foreign = "\"the call does not come from the window's page\"";
  EXPECT_EQ(app.answers[0].status, 403u);
  EXPECT_EQ(text_of(app.answers[0].body), foreign);
  EXPECT_EQ(app.answers[1].status, 403u) << "no Origin says no more than a foreign one";
  EXPECT_EQ(text_of(app.answers[1].body), foreign);
  EXPECT_EQ(text_of(app.answers[2].body), foreign);
  EXPECT_EQ(text_of(app.answers[3].body), "\"page calls are POST requests\"");
  EXPECT_EQ(text_of(app.answers[4].body), "\"no command named\"");
  EXPECT_EQ(text_of(app.answers[5].body), "\"malformed command name\"");
  EXPECT_EQ(text_of(app.answers[6].body), "\"" + body_too_large_text() + "\"");
}

TEST(InvokeBody, IsExactlyOneObjectAndItsCostIsBounded) {
  struct Case {
    std::string body;
    std::optional<std::string> error;  // nullopt: accepted
  };
  const std::string invalid = "request body is not valid JSON";
  // Bodies with a NUL inside are built with an explicit length. Without it std::string would stop
  // at the first NUL, and the first of them would shrink to the valid {"expected":7}. The length
  // 15 in the next one is the 14 characters of that object plus the NUL.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {" {\"a\":1}\r\n\t", std::nullopt},
      {std::string("{\"expected\":7}\0{\"expected\":\"x\"}", 32), invalid},
      {std::string("{\"expected\":7}\0", 15), invalid},
      {std::string("{\"a\":\"x\0y\"}", 11), invalid},
      {"{\"expected\":7}{\"expected\":8}", invalid},
      {"{\"expected\":7} x", invalid},
      {"{} []", invalid},
      {"{\"a\":1,}", invalid},
      {"[1]", "command arguments must be a JSON object, got array"},
      {many_keys(MAX_INVOKE_VALUES - 1), std::nullopt},  // the object itself is a value
      {many_keys(MAX_INVOKE_VALUES),
       "request body holds more than " + std::to_string(MAX_INVOKE_VALUES) + " values"},
      {many_keys(90000),
       "request body holds more than " + std::to_string(MAX_INVOKE_VALUES) + " values"},
      {"{\"a\":" + std::string(MAX_INVOKE_DEPTH - 1, '[') + std::string(MAX_INVOKE_DEPTH - 1, ']') +
           "}",
       std::nullopt},
      {"{\"a\":" + std::string(MAX_INVOKE_DEPTH, '[') + std::string(MAX_INVOKE_DEPTH, ']') + "}",
       "request body nests deeper than " + std::to_string(MAX_INVOKE_DEPTH) + " levels"},
      {"{\"a\":" + std::string(MAX_INVOKE_BODY - 10, '['),
       "request body nests deeper than " + std::to_string(MAX_INVOKE_DEPTH) + " levels"},
  };
  // The limits are tested on both sides. With 4096 values allowed, 4095 keys plus the object
  // itself just fit and 4096 keys do not. For depth the object is level one, so MAX_INVOKE_DEPTH -
  // 1 arrays fit inside it. The last body never closes its brackets, yet the depth error is
  // reported: parsing stops at the limit instead of reading on to the missing end.
  for (const auto& c : cases) {
    // Some bodies are close to a megabyte long, so only the start goes into a failure message.
    SCOPED_TRACE(c.body.substr(0, 60));
    auto parsed = parse_invoke_body(c.body);
    if (c.error) {
      // ASSERT rather than EXPECT, because error() may be read only when the parse failed.
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), *c.error);
    } else {
      EXPECT_TRUE(parsed) << parsed.error();
    }
  }
  auto kept = parse_invoke_body(R"({"z":1,"a":2,"m":3,"a":4})");
  ASSERT_TRUE(kept);
  // "a" is given as 2 and later as 4. It keeps the place of its first appearance, between "z" and
  // "m", but takes the later value.
  EXPECT_EQ(kept->dump(), R"({"z":1,"a":4,"m":3})") << "keys keep their order; the last one counts";
}

// A running application on the headless backend, with a handler that answers
// each kind of reply.
class PageCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    process_ = headless::Process::start(system_, {"prog"}, [](auto backend) {
      Context context;
      context.identifier = "org.example.page-calls";
      for (const char* command : {"echo", "bytes", "fail"}) {
        context.grants.push_back({command, "main", false, {"https://app.example/*"}});
      }
      Builder builder;
      builder
          .invoke_handler([](const AppHandle&, const Invocation& call, const Responder& reply) {
            // The comma expression sends the reply and then returns true, which marks the command
            // as handled. Only a command the handler does not know falls through to false.
            if (call.command == "echo") return reply.ok(call.args), true;
            if (call.command == "bytes") return reply.raw({0, 1, 0, 255}), true;
            if (call.command == "fail") return reply.error("録音できません"), true;
            return false;
          })
          .setup([](const AppHandle& app) -> std::expected<void, std::string> {
            auto window = WebviewWindowBuilder(app, "main", "https://app.example/").build();
            // A window that cannot be built makes setup fail, and a failed run becomes exit code
            // 1.
            if (!window) return std::unexpected(window.error());
            return {};
          });
      return builder.run(std::move(context), backend) ? 0 : 1;
    });
    ASSERT_TRUE(process_->wait_running_or_ended());
  }
  HttpResponse call(PageCallRequest request) {
    auto response = process_->backend().page_call("main", std::move(request));
    EXPECT_TRUE(response) << "no response";
    return response.value_or(HttpResponse{0, "none", {}, {}});
  }
  // The result is compared as a whole vector, so the order of these headers is part of what is
  // checked, and an additional header would fail the test too.
  static std::vector<std::pair<std::string, std::string>> headers(const char* type,
                                                                  const char* kind) {
    return {{"Content-Type", type},
            {"Access-Control-Allow-Origin", ORIGIN},
            {"Access-Control-Expose-Headers", "X-Reply"},
            {"Cache-Control", "no-store"},
            {"X-Reply", kind}};
  }

  // Declared before process_ so that it is destroyed after it.
  std::shared_ptr<headless::System> system_ = std::make_shared<headless::System>();
  std::unique_ptr<headless::Process> process_;
};

TEST_F(PageCalls, JsonRawAndErrorAnswersTravelByteForByte) {
  auto json = call(call_of("echo", R"({"text":"日本語","n":1.5,"z":null,"a":[true,{}]})"));
  EXPECT_EQ(json.status, 200u);
  EXPECT_EQ(json.reason, "OK");
  EXPECT_EQ(json.headers, headers("application/json", "json"));
  // The body is parsed and written out again on the way, so equality here means that key order,
  // the number 1.5, null and unescaped non-ASCII text all come through unchanged.
  EXPECT_EQ(text_of(json.body), R"({"text":"日本語","n":1.5,"z":null,"a":[true,{}]})");

  auto raw = call(call_of("bytes", ""));
  EXPECT_EQ(raw.status, 200u);
  EXPECT_EQ(raw.headers, headers("application/octet-stream", "raw"));
  // 0 and 255 are in there on purpose: a NUL would cut a C string short, and 255 never occurs in
  // valid UTF-8, so any detour through text would show.
  EXPECT_EQ(raw.body, (std::vector<uint8_t>{0, 1, 0, 255}));

  auto error = call(call_of("fail", "{}"));
  EXPECT_EQ(error.status, 400u);
  EXPECT_EQ(error.reason, "Bad Request");
  EXPECT_EQ(error.headers, headers("application/json", "error"));
  EXPECT_EQ(text_of(error.body), "\"録音できません\"");

  // The path holds "%20" but the refusal names "nobody grants": the name is decoded first, and the
  // decoded form is what the grants are asked about.
  auto unknown = call(call_of("nobody%20grants", "{}"));
  EXPECT_EQ(unknown.headers, headers("application/json", "error"));
  EXPECT_EQ(text_of(unknown.body),
            "\"nobody grants not allowed on window \\\"main\\\" for this page; no grant permits "
            "it\"");
}

TEST_F(PageCalls, OtherOriginsAndCallsWithoutOneGetTheSameRefusal) {
  // An empty Origin and an absent one are separate cases, which is why the list holds optionals
  // and not plain strings.
  for (std::optional<std::string> origin :
       {std::optional<std::string>("https://ads.example"), std::optional<std::string>("null"),
        std::optional<std::string>(""), std::optional<std::string>()}) {
    auto refused = call(call_of("echo", "{}", origin));
    SCOPED_TRACE(origin.value_or("(none)"));
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.reason, "Forbidden");
    EXPECT_EQ(text_of(refused.body), "\"the call does not come from the window's page\"");
  }
  // Here the Origin is the right one and only the page is foreign, so a matching Origin alone is
  // not enough.
  auto other_page = call({"POST", ORIGIN, "https://elsewhere.example/", "/echo", "{}"});
  EXPECT_EQ(text_of(other_page.body), "\"the call does not come from the window's page\"");
}

TEST_F(PageCalls, BodiesOverTheLimitOrWithBytesAfterTheValueAreRefused) {
  // The text around the filler takes 8 bytes, so this body is MAX_INVOKE_BODY + 8 bytes long. The
  // next one has 10 fewer filler bytes and ends 2 below the limit, at 1048574.
  auto big = call(call_of("echo", "{\"x\":\"" + std::string(MAX_INVOKE_BODY, 'a') + "\"}"));
  EXPECT_EQ(big.status, 400u);
  EXPECT_EQ(text_of(big.body), "\"request body too large: the limit is 1048576 bytes\"");
  auto at_limit =
      call(call_of("echo", "{\"x\":\"" + std::string(MAX_INVOKE_BODY - 10, 'a') + "\"}"));
  EXPECT_EQ(at_limit.status, 200u) << text_of(at_limit.body).substr(0, 80);

  auto trailing = call(call_of("echo", std::string("{\"expected\":7}\0{\"expected\":\"x\"}", 32)));
  EXPECT_EQ(trailing.status, 400u);
  EXPECT_EQ(text_of(trailing.body), "\"request body is not valid JSON\"");
}

TEST_F(PageCalls, BodiesOfManyKeysAreRefusedWhileOtherCallsKeepAnswering) {
  const std::string hostile = many_keys(90000);
  // Makes sure the size limit does not answer first. 90000 keys come to 978891 bytes, below
  // 1048576, so the refusal has to come from the count of values.
  ASSERT_LE(hostile.size(), MAX_INVOKE_BODY);
  std::vector<HttpResponse> refused(4);
  std::vector<std::thread> senders;
  for (auto& slot : refused) {
    // Each thread writes only its own element. The vector has its four elements before the first
    // thread starts and is not resized, so the references stay valid.
    senders.emplace_back([&, &slot = slot] { slot = call(call_of("echo", hostile)); });
  }
  for (int i = 0; i < 50; ++i) {
    auto echo = call(call_of("echo", "{\"i\":" + std::to_string(i) + "}"));
    EXPECT_EQ(text_of(echo.body), "{\"i\":" + std::to_string(i) + "}");
  }
  // The responses may be read only after the join; until then the threads may still be writing
  // them.
  for (auto& sender : senders) sender.join();
  for (const auto& each : refused) {
    EXPECT_EQ(each.status, 400u);
    EXPECT_EQ(text_of(each.body), "\"request body holds more than 4096 values\"");
  }
}

}  // namespace
}  // namespace platform
