// The window glue against a fake engine, on a real Win32 window (Wine's null
// graphics driver in CI).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/command.hpp"
#include "platform/core/dialog_texts.hpp"
#include "platform/core/page_call.hpp"
#include "platform/win32/icon_image.hpp"
#include "platform/win32/runtime_page.hpp"
#include "platform/win32/tests/fake_engine.hpp"
#include "platform/win32/tests/ui_pump.hpp"
#include "platform/win32/ui_queue.hpp"
#include "platform/win32/web_window.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_backend.hpp"
#include "platform/win32/window_placement.hpp"

namespace platform::win32 {
namespace {

using testing::FakeEngineFactory;
using testing::pump_pending;
using testing::pump_until;

constexpr char START[] = "https://app.example/?client=desktop";
// COREWEBVIEW2_WEB_ERROR_STATUS values, as the engine reports them.
constexpr int DISCONNECTED = 11;
constexpr int CANNOT_CONNECT = 12;
constexpr int CANCELLED = 14;

struct Recorded {
  std::vector<std::expected<void, std::string>> ready;
  std::vector<NavigationRequest> navigations;
  std::vector<std::pair<std::string, PageLoadEvent>> loads;
  std::vector<Invocation> calls;
  std::vector<std::string> new_windows;
  std::vector<PermissionRequest> permissions;  // as the core was asked
  std::vector<std::string> prompts;            // origins the user was asked about
  std::vector<std::string> told;               // failure texts shown to the user
  std::vector<std::string> gone;               // renderer exits reported to the core
  std::vector<LoadFailure> failures;           // failed loads reported to the core
  int unresponsive_questions = 0;
  bool reload_answer = false;
  bool allow_navigation = true;
  bool closed = false;
  bool visible_when_told = false;
};

// The handles come back in the order of the enumeration, so comparing two results with == is
// sensitive to a window added, removed or moved in that order. Hidden windows are listed too.
std::vector<HWND> top_level_windows_of_this_thread() {
  std::vector<HWND> found;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        // The vector travels through the LPARAM because a lambda that captures cannot become the
        // plain function pointer EnumThreadWindows takes.
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Holds one real window over a fake engine. A test calls open(), moves the engine on by hand
// (become_ready, fail, or the functions in engine.events) and then reads `seen` and engine.log.
// Time is the `clock` member, so grace and restart periods pass without waiting.
class WebWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SUCCEEDED also accepts S_FALSE, which COM returns when this thread was initialised before in
    // the same mode; that result has to be balanced by a CoUninitialize as well.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    auto queue = make_ui_queue();
    ASSERT_TRUE(queue) << queue.error();
    ui = *queue;
  }
  void TearDown() override {
    // The window goes first: its hooks write into this fixture and it works with the queue, so
    // both must still be there while it is destroyed. The queue is closed next, and COM is
    // released last.
    window.reset();
    // GoogleTest runs TearDown after a failed SetUp too, and then there may be no queue.
    if (ui) ui->close();
    ui.reset();
    ::CoUninitialize();
  }

  WindowOptions options() const {
    WindowOptions made;
    made.label = "main";
    made.url = START;
    made.init_scripts = {"bridge();", "window.__MARK__ = 1;"};
    made.title = "TAL:VORO";
    made.inner_size = {1280, 860};
    // The minimum is an inner size like the one above it, in logical units. The frame is added and
    // the monitor's scale applied before Windows sees either.
    made.min_inner_size = Size{880, 600};
    return made;
  }

  // The hooks as the core would supply them. They capture `this`, so the window that holds them
  // must not outlive the fixture.
  WindowEvents events() {
    WindowEvents made;
    made.ready = [this](std::expected<void, std::string> outcome) {
      seen.ready.push_back(outcome);
    };
    made.navigation = [this](const NavigationRequest& request) {
      seen.navigations.push_back(request);
      return seen.allow_navigation;
    };
    made.page_load = [this](const std::string& url, PageLoadEvent kind) {
      seen.loads.emplace_back(url, kind);
    };
    // The core's pipeline with stand-ins for the application: every command
    // is granted, the body is parsed at once, and the command echoes it.
    auto steps = std::make_shared<PageCallSteps>();
    // The steps are shared: the page_call hook below keeps a reference to them, so they live on
    // after this function returns, for as long as the hook does.
    steps->permitted = [](const Invocation&) { return true; };
    // The work is done inside the call and reported as accepted, so no second thread takes part
    // and `seen` is written on the test's thread.
    steps->off_ui = [](std::function<void()> work) {
      work();
      return true;
    };
    // Answers take the real queue, which is why call() has to pump before it sees one. The result
    // says whether the queue accepted the work.
    steps->on_ui = [queue = ui](std::function<void()> work) {
      return queue->post(std::move(work)).has_value();
    };
    // The command "raw" answers with the bytes a test put in raw_answer; other names echo their
    // arguments, so {"n":1} comes back as {"echo":{"n":1}}. A call refused earlier in the pipeline
    // never gets here, which the tests check through an empty seen.calls.
    steps->dispatch = [this](Invocation call, Responder reply) {
      seen.calls.push_back(call);
      if (call.command == "raw") {
        reply.raw(raw_answer);
      } else {
        reply.ok(Json{{"echo", call.args}});
      }
    };
    made.page_call = [steps](PageCallRequest request, PageCallAnswer answer) {
      serve_page_call(steps, "main", std::move(request), std::move(answer));
    };
    made.new_window = [this](const NewWindowRequest& request) {
      seen.new_windows.push_back(request.url);
    };
    // The core's stand-in: grants what the app's origin asks for, nothing else.
    made.permission = [this](const PermissionRequest& request, PermissionSettle settle) {
      seen.permissions.push_back(request);
      // Settles inside the call by exact comparison: the app's origin gives true, while another
      // origin or the empty string of an opaque one gives false.
      settle(request.origin == "https://app.example");
    };
    made.closed = [this] { seen.closed = true; };
    made.renderer_gone = [this](const std::string& reason) { seen.gone.push_back(reason); };
    // The core's stand-in: shows its own page in place of every failed load.
    made.load_failed = [this](const LoadFailure& failure) {
      seen.failures.push_back(failure);
      // Uses `window`, so a failed load may be reported only after open() has stored it. The
      // ASSERT leaves this hook alone, not the test that caused it.
      ASSERT_TRUE(window->show_alternate_content(failure.url, "<p>代わりのページ</p>"));
    };
    return made;
  }

  void open(WindowOptions with = {}) {
    // An empty label marks the default argument; a test that wants other sizes starts from
    // options() and changes them, which keeps the label.
    if (with.label.empty()) with = options();
    WebWindowDeps deps;
    deps.ui = ui;
    deps.engine = engine.factory();
    // Stands for the dialog and says yes at once, without a message loop of its own. The test
    // about the order of the queue builds its own dependencies because it needs such a loop.
    deps.ask_permission = [this](HWND, const PermissionRequest& request, PermissionAnswer answer) {
      seen.prompts.push_back(request.origin);
      answer(true);
    };
    deps.tell_engine_failure = [this](const std::string& caption, const std::string& text) {
      EXPECT_EQ(caption, "TAL:VORO");
      seen.told.push_back(text);
      // The failure can be told while create() is still running, before `window` is assigned.
      // window_handle() then falls back on the handle the engine request brought.
      seen.visible_when_told = window_handle() && ::IsWindowVisible(window_handle());
    };
    deps.ask_reload_unresponsive = [this](HWND) {
      ++seen.unresponsive_questions;
      return seen.reload_answer;
    };
    deps.now = [this] { return clock; };
    // Set before create(), which asks for the engine: a loader that fails at once reports its
    // failure within that same call.
    engine.on_request = [this](HWND parent) { made_handle = parent; };
    auto made = WebWindow::create(with, events(), std::move(deps));
    // A window is made even when its engine fails. That failure arrives through the ready hook, so
    // it is not an error here.
    ASSERT_TRUE(made) << made.error();
    window = std::move(*made);
  }

  // A bridge request as the engine hands it over; returns the response once
  // the answer has come back through the UI queue.
  std::optional<EngineResponse> call(const std::string& command, const std::string& body,
                                     std::optional<std::string> origin,
                                     const std::string& document = START) {
    std::optional<EngineResponse> answer;
    EngineRequest request{"POST", "ipc://localhost/" + command, std::move(origin), body, document};
    engine.events->bridge_request(std::move(request),
                                  [&answer](EngineResponse response) { answer = response; });
    // Gives up after pump_until's default of 3000 ms. The result is then empty, so callers assert
    // it before they read it.
    pump_until([&] { return answer.has_value(); });
    return answer;
  }

  // Names are compared exactly, including case. An absent header and an empty one both give the
  // empty string.
  static std::string header(const EngineResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    return {};
  }

  // While create() runs there is no `window` yet, only the parent handle that came with the engine
  // request.
  HWND window_handle() const { return window ? window->handle() : made_handle; }
  // Moves the window's clock on and lets its once-a-second check run.
  void tick(std::chrono::seconds by) {
    // The clock has to move before the message is sent, since the check reads it through deps.now.
    // SendMessage returns once the window has handled the timer, so the result can be tested right
    // after tick(), with no pumping. A window already gone is passed over.
    clock += by;
    if (window && window->handle())
      ::SendMessageW(window->handle(), WM_TIMER, UNRESPONSIVE_TIMER, 0);
  }

  std::shared_ptr<UiQueue> ui;
  std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
  HWND made_handle = nullptr;
  FakeEngineFactory engine;
  // TearDown resets it by hand. Left to the members' own destruction it would go after `seen` and
  // `raw_answer`, which are declared below it and which its hooks use.
  std::unique_ptr<WebWindow> window;
  Recorded seen;
  std::vector<uint8_t> raw_answer;
};

// The core queues what it asks before the window is ready; the window has no
// queue of its own beside it.
TEST_F(WebWindowTest, TheStartPageLoadsWhenTheEngineIsReadyAndNothingIsQueuedBeforeIt) {
  open();
  ASSERT_EQ(engine.made, 1);
  // A refusal, not a delay: the navigation list checked after become_ready holds the start page
  // alone, so this URL was dropped and not kept for later.
  EXPECT_FALSE(window->navigate("https://app.example/a")) << "no engine to load it in";
  EXPECT_TRUE(engine.log->calls.empty()) << "nothing reaches an engine that is not there";
  EXPECT_TRUE(seen.ready.empty());
  engine.become_ready();
  EXPECT_EQ(engine.navigations(), std::vector<std::string>{START});
  ASSERT_FALSE(engine.log->calls.empty());
  // rfind with position 0 can match only at the start, so this asks whether the entry begins with
  // "bounds ", as "bounds 640x430" does. Being first in the log puts it before the navigation.
  EXPECT_EQ(engine.log->calls.front().rfind("bounds ", 0), 0u) << "sized before it loads";
  ASSERT_EQ(seen.ready.size(), 1u);
  EXPECT_TRUE(seen.ready[0]);
  ASSERT_TRUE(window->navigate("https://app.example/c"));
  EXPECT_EQ(engine.navigations().back(), "https://app.example/c") << "no waiting once ready";
}

TEST_F(WebWindowTest, TheEngineGetsTheCoresScriptsInOrderAndTheBridgeForTheAppsOriginOnly) {
  open();
  // The settings can be read without become_ready: they are handed over with the request for an
  // engine, early enough for scripts that must run in the first document.
  EXPECT_EQ(engine.settings.document_scripts,
            (std::vector<std::string>{"bridge();", "window.__MARK__ = 1;"}));
  EXPECT_EQ(engine.settings.bridge_scheme, "ipc");
  // Derived from the start URL: path and query are dropped, leaving scheme and host. The full
  // START here would match no Origin header.
  EXPECT_EQ(engine.settings.bridge_caller_origins, std::vector<std::string>{"https://app.example"});
#ifdef NDEBUG
  EXPECT_FALSE(engine.settings.developer_tools) << "no developer tools in a product build";
#endif
}

TEST_F(WebWindowTest, EveryNavigationAndRedirectIsPutToTheHookAndARefusalCancelsIt) {
  open();
  engine.become_ready();
  // The fields are the URL, whether it is a redirect, and whether the user started it. This call
  // is a click and the refused one below a redirect; the return value is what lets the engine go
  // on or cancel.
  EXPECT_TRUE(engine.events->navigation_starting({"https://app.example/next", false, true}));
  seen.allow_navigation = false;
  EXPECT_FALSE(engine.events->navigation_starting({"https://elsewhere.example/", true, false}));
  ASSERT_EQ(seen.navigations.size(), 2u);
  EXPECT_EQ(seen.navigations[0].url, "https://app.example/next");
  EXPECT_TRUE(seen.navigations[0].user_started);
  EXPECT_EQ(seen.navigations[1].url, "https://elsewhere.example/");
  EXPECT_TRUE(seen.navigations[1].is_redirect);
}

// A load is followed by the navigation's id: content_loading opens it and navigation_completed
// with the same id ends it. The URL would not do, as the refused navigation below completes under
// the URL of the page still loading.
TEST_F(WebWindowTest, PageLoadsAreReportedOnlyForNavigationsThatLoadedContent) {
  open();
  engine.become_ready();
  engine.events->navigation_starting({"https://app.example/", false, false});
  engine.events->content_loading("https://app.example/", 1);
  engine.events->navigation_completed("https://app.example/", 1, true, 0);
  // The next page begins to load; meanwhile a refused navigation is cancelled
  // and completes without content: no load of its own, and not the end of
  // the one under way.
  engine.events->navigation_starting({"https://app.example/next", false, true});
  engine.events->content_loading("https://app.example/next", 2);
  seen.allow_navigation = false;
  engine.events->navigation_starting({"https://elsewhere.example/", false, true});
  // Id 3 had no content_loading, while id 2 is the load under way. Matched by URL, this would end
  // that load as a failure; matched by id, it reports nothing, and the next line finishes id 2.
  engine.events->navigation_completed("https://app.example/next", 3, false, CANCELLED);
  engine.events->navigation_completed("https://app.example/next", 2, true, 0);
  EXPECT_EQ(seen.loads, (std::vector<std::pair<std::string, PageLoadEvent>>{
                            {"https://app.example/", PageLoadEvent::Started},
                            {"https://app.example/", PageLoadEvent::Finished},
                            {"https://app.example/next", PageLoadEvent::Started},
                            {"https://app.example/next", PageLoadEvent::Finished}}));
}

// The whole way of a granted call: the fake engine hands over the request, the pipeline parses and
// dispatches it, and the answer returns through the UI queue with the headers a page on another
// scheme needs to read it.
TEST_F(WebWindowTest, PageCallsFromTheDocumentsOwnOriginReachTheCore) {
  open();
  engine.become_ready();
  auto answer = call("ping", R"({"n":1})", "https://app.example");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(header(*answer, "X-Reply"), "json");
  EXPECT_EQ(header(*answer, "Access-Control-Allow-Origin"), "https://app.example");
  EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), R"({"echo":{"n":1}})");
  ASSERT_EQ(seen.calls.size(), 1u);
  EXPECT_EQ(seen.calls[0].window_label, "main");
  EXPECT_EQ(seen.calls[0].page_url, START) << "the caller comes from the engine";
}

TEST_F(WebWindowTest, PageCallsThatCannotBeTiedToTheDocumentAreRefusedBeforeTheCore) {
  open();
  engine.become_ready();
  struct Case {
    const char* name;
    std::optional<std::string> origin;
    std::string document;
  };
  // Both the origin and the document must be the app's. The first three cases keep the right
  // document and vary the origin; the last has the right origin in a document from elsewhere. A
  // header that is absent and one holding the text "null" are different inputs, and both are
  // refused.
  const std::array<Case, 4> cases{{
      {"a frame of another origin", "https://ads.example", START},
      {"no Origin header", std::nullopt, START},
      {"an opaque origin", "null", START},
      {"a document of another origin", "https://app.example", "https://elsewhere.example/"},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call("ping", "{}", c.origin, c.document);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403u);
    EXPECT_EQ(header(*answer, "X-Reply"), "error");
    // The quotation marks belong to the body: an error travels as a JSON string.
    EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()),
              "\"the call does not come from the window's page\"");
  }
  EXPECT_TRUE(seen.calls.empty());
}

TEST_F(WebWindowTest, BodiesAreExactlyOneJsonObjectWithinTheLimit) {
  open();
  engine.become_ready();
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
  };
  const std::string limit = std::to_string(MAX_INVOKE_BODY);
  // The first body is built with an explicit length, because a plain C string would end at the NUL
  // and leave the valid {"n":7}. The third is blanks, which are no valid JSON either, so the size
  // message expected for it shows that the length is checked before anything is parsed.
  const std::array<Case, 4> cases{{
      {"bytes after a NUL", std::string("{\"n\":7}\0{\"n\":\"x\"}", 16),
       "\"request body is not valid JSON\""},
      {"a second value", R"({"n":7} {"n":8})", "\"request body is not valid JSON\""},
      {"one byte over the limit", std::string(MAX_INVOKE_BODY + 1, ' '),
       "\"request body too large: the limit is " + limit + " bytes\""},
      {"not an object", "[1]", "\"command arguments must be a JSON object, got array\""},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call("ping", c.body, "https://app.example");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400u);
    EXPECT_EQ(header(*answer, "X-Reply"), "error");
    // An error carries this header as well; without it the browser would keep the page's script
    // from reading the answer.
    EXPECT_EQ(header(*answer, "Access-Control-Allow-Origin"), "https://app.example");
    EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), c.answer);
  }
  EXPECT_TRUE(seen.calls.empty());
}

TEST_F(WebWindowTest, RawAnswersTravelByteForByte) {
  open();
  engine.become_ready();
  raw_answer.resize(40 * 1024);
  // The factor 7 is odd, so any 256 neighbouring bytes hold all 256 values: 3, 10, 17 and so on,
  // wrapping from 255 at i = 36 to 6 at i = 37. The pattern's own first zero is at i = 219, where
  // 1536 is 6 times 256.
  for (size_t i = 0; i < raw_answer.size(); ++i) raw_answer[i] = static_cast<uint8_t>(i * 7 + 3);
  raw_answer[100] = 0;  // NUL bytes inside, which a text path would cut
  auto answer = call("raw", "{}", "https://app.example");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(header(*answer, "X-Reply"), "raw");
  EXPECT_EQ(header(*answer, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(answer->body, raw_answer);
}

TEST_F(WebWindowTest, ANewWindowRequestGoesToTheCoreAndOpensNoWindow) {
  open();
  engine.become_ready();
  const auto before = top_level_windows_of_this_thread();
  engine.events->new_window({"https://elsewhere.example/popup", true});
  // Pumps for about 50 ms, so a window made by a posted task would exist before the lists are
  // compared.
  pump_pending();
  EXPECT_EQ(seen.new_windows, std::vector<std::string>{"https://elsewhere.example/popup"});
  EXPECT_EQ(top_level_windows_of_this_thread(), before);
  EXPECT_EQ(engine.made, 1);
}

TEST_F(WebWindowTest, PermissionRequestsGoToTheCoreWithTheAskingDocumentsOrigin) {
  open();
  engine.become_ready();
  std::vector<bool> settled;
  auto settle = [&settled](bool allow) { settled.push_back(allow); };
  engine.events->permission({"https://ads.example/frame?x", {PermissionKind::Microphone}}, settle);
  engine.events->permission({"https://app.example/x", {PermissionKind::Camera}}, settle);
  engine.events->permission({"data:text/html,hi", {PermissionKind::Microphone}}, settle);
  ASSERT_EQ(seen.permissions.size(), 3u);
  EXPECT_EQ(seen.permissions[0].origin, "https://ads.example");
  EXPECT_EQ(seen.permissions[1].origin, "https://app.example");
  EXPECT_EQ(seen.permissions[1].kinds, std::vector<PermissionKind>{PermissionKind::Camera});
  EXPECT_EQ(seen.permissions[2].origin, "") << "an opaque origin is no origin";
  // Read without pumping, so the three requests were settled inside their own calls and in the
  // order they were made.
  EXPECT_EQ(settled, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(seen.prompts.empty()) << "the core decided; nobody was asked";

  std::optional<bool> answer;
  window->ask_permission({"https://app.example", {PermissionKind::Microphone}},
                         [&answer](std::optional<bool> allow) { answer = allow; });
  EXPECT_TRUE(seen.prompts.empty()) << "asked from the window's own message, not inside the call";
  EXPECT_TRUE(pump_until([&] { return answer.has_value(); })) << "waited for the answer";
  EXPECT_EQ(seen.prompts, std::vector<std::string>{"https://app.example"});
  EXPECT_EQ(answer, true);
}

// Without a runtime the loader fails at once, inside the request for an
// engine: the window is never shown, and the message stands alone.
TEST_F(WebWindowTest, WithoutTheRuntimeTheUserIsToldWithNoWindowBehindAndTheRunEndsWithIt) {
  for (const bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "the loader failed at once" : "the environment failed later");
    // The second round needs its own counts; without this, ready and told would still hold the
    // first round's entries.
    seen = {};
    engine.on_request = nullptr;
    if (at_once) engine.fail_on_request = true;
    open();
    // The argument chooses the kind of failure: true gives the message about the runtime that is
    // not installed, while the tests that pass false expect the cause to be reported instead.
    if (!at_once) engine.fail(true);
    engine.fail_on_request = false;
    ASSERT_EQ(seen.ready.size(), 1u);
    ASSERT_FALSE(seen.ready[0]);
    EXPECT_EQ(seen.ready[0].error(), runtime_missing_message());
    EXPECT_EQ(seen.told, std::vector<std::string>{runtime_missing_message()});
    EXPECT_FALSE(seen.visible_when_told) << "an empty window stood behind the message";
    EXPECT_FALSE(::IsWindowVisible(window->handle()));
    EXPECT_TRUE(engine.log->calls.empty());
    window.reset();
  }
  EXPECT_NE(runtime_missing_message().find("WebView2"), std::string::npos);
  EXPECT_NE(runtime_missing_message().find(WEBVIEW2_RUNTIME_DOWNLOAD_URL), std::string::npos)
      << "the page the installer names too";
}

TEST(EngineFailureText, AnOldRuntimeIsToldApartWithBothVersions) {
  // No window is needed, as the text is made from the failure alone. Filling in both versions is
  // what sets this case apart from a runtime that is not there.
  EngineFailure old;
  old.message = "the WebView2 Runtime 109.0.1518.78 is older than 124.0.2478.35";
  old.installed_version = "109.0.1518.78";
  old.needed_version = "124.0.2478.35";
  const std::string text = engine_failure_text(old);
  EXPECT_NE(text, runtime_missing_message());
  EXPECT_NE(text.find("古い"), std::string::npos) << text;
  EXPECT_NE(text.find("109.0.1518.78"), std::string::npos) << text;
  EXPECT_NE(text.find("124.0.2478.35"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
}

TEST_F(WebWindowTest, AnotherEngineFailureIsReportedWithItsCause) {
  open();
  engine.fail(false);
  ASSERT_EQ(seen.ready.size(), 1u);
  ASSERT_FALSE(seen.ready[0]);
  // The message is a fixed opening followed by the engine's own cause, so the code in brackets
  // reaches whoever reads the error.
  EXPECT_EQ(seen.ready[0].error(),
            "the web view could not be created: creation failed (0x80070002)");
}

// A renderer that exited goes to the core, whose one rule decides on a reload;
// the window reloads only when asked.
TEST_F(WebWindowTest, ARendererThatExitedIsReportedToTheCoreAndReloadedOnlyWhenItAsks) {
  open();
  engine.become_ready();
  // Drops the calls made while starting (bounds, the first navigation), so the exact comparisons
  // below see only what follows the exit.
  engine.log->calls.clear();
  engine.events->renderer_gone("the renderer process exited");
  EXPECT_EQ(seen.gone, std::vector<std::string>{"the renderer process exited"});
  EXPECT_TRUE(engine.log->calls.empty()) << "no reload of the window's own";
  window->reload();
  EXPECT_EQ(engine.log->calls, std::vector<std::string>{"reload"});
}

TEST_F(WebWindowTest, EngineEventsAfterTheWindowHasGoneAreHarmless) {
  open();
  // Copies are taken so that the callbacks can be called after the window is destroyed, as an
  // engine does whose work was already under way.
  auto events = engine.events;
  auto ready = engine.ready;
  window.reset();
  ready(std::make_unique<testing::FakeEngine>(engine.log));
  EXPECT_TRUE(engine.log->calls.empty()) << "an engine for a window that went is dropped";
  // With no window left there is no hook to ask: the navigation is let through and nothing is
  // recorded. A permission, by contrast, is settled with no, so that the engine's request does not
  // stay open.
  EXPECT_TRUE(events->navigation_starting({"https://app.example/", false, false}));
  std::optional<bool> settled;
  events->permission({"https://app.example/", {PermissionKind::Microphone}},
                     [&](bool allow) { settled = allow; });
  EXPECT_EQ(settled, false);
  EXPECT_TRUE(seen.navigations.empty());
  EXPECT_TRUE(seen.ready.empty());
}

TEST_F(WebWindowTest, TheClientAreaIsTheLogicalInnerSizeAndTheMinimumHolds) {
  // Smaller than the product's window: Windows caps a window at the screen,
  // and Wine's null driver has a 1024 x 768 one.
  WindowOptions small = options();
  small.inner_size = {640, 430};
  small.min_inner_size = Size{440, 300};
  open(small);
  const UINT dpi = ::GetDpiForWindow(window->handle());
  RECT client{};
  ASSERT_TRUE(::GetClientRect(window->handle(), &client));
  // The size is converted by the window's own DPI, so the test holds on any scale: at 96 DPI 640
  // stays 640, at 144 it is 960.
  EXPECT_EQ(client.right - client.left, scale_for_dpi(640, dpi));
  EXPECT_EQ(client.bottom - client.top, scale_for_dpi(430, dpi));
  MINMAXINFO limits{};
  ::SendMessageW(window->handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // ptMinTrackSize limits the outer window, so the expected value is the inner minimum of 440 x
  // 300 scaled and then widened by the frame and caption of this style.
  const SIZE least = outer_size_for({440, 300}, dpi, WS_OVERLAPPEDWINDOW, 0);
  EXPECT_EQ(limits.ptMinTrackSize.x, least.cx);
  EXPECT_EQ(limits.ptMinTrackSize.y, least.cy);
}

TEST(WindowScale, LogicalSizesScaleWithTheMonitor) {
  // 96 DPI is 100 %, so a size is multiplied by dpi / 96: 1280 x 144 / 96 = 1920, and 880 x 120 /
  // 96 = 1100.
  EXPECT_EQ(scale_for_dpi(1280, 96), 1280);
  EXPECT_EQ(scale_for_dpi(1280, 144), 1920);
  EXPECT_EQ(scale_for_dpi(880, 120), 1100);
  EXPECT_EQ(scale_for_dpi(860, 192), 1720);
  const SIZE at100 = outer_size_for({1280, 860}, 96, WS_OVERLAPPEDWINDOW, 0);
  const SIZE at200 = outer_size_for({1280, 860}, 192, WS_OVERLAPPEDWINDOW, 0);
  EXPECT_GT(at100.cx, 1280);  // frame and caption around the client area
  EXPECT_GT(at200.cx, 2560);
}

TEST_F(WebWindowTest, TheTitleKeepsItsCharactersInUtf16) {
  open();
  // The escapes are UTF-8: E2 97 8F is U+25CF and E2 80 94 is the long dash. Each must become one
  // UTF-16 unit; read through an ANSI code page, the first would turn into several characters and
  // text[0] would differ.
  const std::string title = "\xE2\x97\x8F PC の音を取り込み中 \xE2\x80\x94 TAL:VORO";
  window->set_title(title);
  std::array<wchar_t, 128> text{};
  const int length = ::GetWindowTextW(window->handle(), text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(std::wstring(text.data(), static_cast<size_t>(length)), to_wide(title));
  EXPECT_EQ(text[0], L'\x25CF');
}

TEST_F(WebWindowTest, TheOverlayIsTheImageMadeIntoAnIconWithItsDescriptionAndNoneRemovesIt) {
  open();
  Image dot{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0)};
  for (size_t i = 0; i < 16 * 16; ++i) {
    // Every third pixel is opaque red and the others stay fully transparent. Red and blue differ
    // (0xE0 and 0x20), so a swapped channel order on the way into the icon and back would break
    // the comparison, as would lost alpha.
    if (i % 3 == 0) {
      dot.rgba[4 * i] = 0xE0;
      dot.rgba[4 * i + 1] = 0x20;
      dot.rgba[4 * i + 2] = 0x20;
      dot.rgba[4 * i + 3] = 0xFF;
    }
  }
  window->set_overlay_icon(OverlayIcon{dot, "PC の音を取り込み中"});
  ASSERT_NE(window->overlay().icon(), nullptr);
  EXPECT_EQ(window->overlay().description(), to_wide("PC の音を取り込み中"));
  auto back = image_from_icon(window->overlay().icon());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, dot);
  // Explorer made the button anew: the same overlay goes on it again.
  ::SendMessageW(window->handle(), taskbar_button_created_message(), 0, 0);
  // The message must leave the stored icon in place, since it is what gets put on the new button.
  EXPECT_NE(window->overlay().icon(), nullptr);
  window->set_overlay_icon(std::nullopt);
  EXPECT_EQ(window->overlay().icon(), nullptr);
  EXPECT_TRUE(window->overlay().description().empty());
}

TEST_F(WebWindowTest, UnminimizeRestoresAMinimisedWindowAndLeavesAShownOneAsItIs) {
  open();
  ::ShowWindow(window->handle(), SW_MINIMIZE);
  ASSERT_TRUE(::IsIconic(window->handle()));
  window->unminimize();
  EXPECT_FALSE(::IsIconic(window->handle()));
  EXPECT_TRUE(::IsWindowVisible(window->handle()));
  ::ShowWindow(window->handle(), SW_MAXIMIZE);
  // A plain restore would take a maximised window back to its normal size, so this call must do
  // nothing unless the window is minimised.
  window->unminimize();
  EXPECT_TRUE(::IsZoomed(window->handle())) << "a maximised window stays maximised";
  window->focus();
  EXPECT_EQ(::GetForegroundWindow(), window->handle());
}

TEST_F(WebWindowTest, TheTaskbarTakesTheOverlayAndItsRemoval) {
  open();
  // A separate object on the same window, used directly so that the result of each step can be
  // read; the window's own calls return none.
  TaskbarOverlay overlay;
  Image dot{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0xFF)};
  auto set = overlay.set(window->handle(), OverlayIcon{dot, "recording"});
  EXPECT_TRUE(set) << set.error();
  auto again = overlay.button_created(window->handle());
  EXPECT_TRUE(again) << again.error();
  auto removed = overlay.set(window->handle(), std::nullopt);
  EXPECT_TRUE(removed) << removed.error();
  // 16 x 16 pixels of four bytes need 1024 bytes, and this image brings three.
  auto broken = overlay.set(window->handle(), OverlayIcon{Image{16, 16, {1, 2, 3}}, "x"});
  EXPECT_FALSE(broken) << "an image whose size does not match its pixels is refused";
}

TEST_F(WebWindowTest, ClosingTheWindowTellsTheCoreAndClosesTheEngine) {
  open();
  engine.become_ready();
  ::SendMessageW(window->handle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(seen.closed);
  EXPECT_EQ(engine.log->calls.back(), "close");
}

TEST_F(WebWindowTest, AFailedLoadIsReportedAsFailedNeverAsFinished) {
  open();
  engine.become_ready();
  struct Case {
    const char* name;
    bool succeeded;
    int status;
    PageLoadEvent reported;
  };
  const Case cases[] = {
      {"loaded", true, 0, PageLoadEvent::Finished},
      {"no network: the engine's error page", false, DISCONNECTED, PageLoadEvent::Failed},
      {"the server cannot be reached", false, CANNOT_CONNECT, PageLoadEvent::Failed},
  };
  // Raised for each case, giving 11, 12 and 13, so a completion can belong only to the content
  // announced just before it and not to an earlier case.
  uint64_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.loads.clear();
    engine.events->content_loading(START, ++id);
    engine.events->navigation_completed(START, id, c.succeeded, c.status);
    EXPECT_EQ(seen.loads, (std::vector<std::pair<std::string, PageLoadEvent>>{
                              {START, PageLoadEvent::Started}, {START, c.reported}}));
  }
}

// The failure goes to the core, whose page comes through NavigateToString: a
// navigation of its own that the hook is never asked about (its document is
// about:blank) and that reports no load. The retry is an ordinary navigation.
TEST_F(WebWindowTest, AFailedNavigationShowsTheCoresPageAndReportsNoFinishedLoad) {
  open();
  engine.become_ready();
  const LoadFailure refused{START, LoadFailureKind::Network, "WebErrorStatus 12 (CANNOT_CONNECT)",
                            0};
  ASSERT_TRUE(engine.events->navigation_starting({START, false, false}));
  engine.events->content_loading(START, 1);  // the engine's error page
  // The failure comes before the completion and carries the same id. By the end of the completion
  // exactly one failure must have reached the core, not one for each event.
  engine.events->navigation_failed(refused, 1);
  engine.events->navigation_completed(START, 1, false, CANNOT_CONNECT);
  ASSERT_EQ(seen.failures.size(), 1u);
  EXPECT_EQ(seen.failures[0].code, refused.code);
  ASSERT_FALSE(engine.log->calls.empty());
  EXPECT_EQ(engine.log->calls.back(), "navigate_to_string <p>代わりのページ</p>");
  // NavigateToString's own navigation.
  EXPECT_TRUE(engine.events->navigation_starting({"about:blank", false, false}));
  engine.events->content_loading("about:blank", 2);
  engine.events->navigation_completed("about:blank", 2, true, 0);
  // The hook saw START alone. The about:blank navigation passed without being asked about, and its
  // content and completion added nothing to the loads.
  EXPECT_EQ(seen.navigations.size(), 1u) << "only the start page was asked about";
  EXPECT_EQ(seen.loads, (std::vector<std::pair<std::string, PageLoadEvent>>{
                            {START, PageLoadEvent::Started}, {START, PageLoadEvent::Failed}}));
  // The retry: asked, loaded, finished.
  ASSERT_TRUE(window->navigate(START));
  EXPECT_EQ(engine.navigations().back(), START);
  // Makes the difference visible: were the exemption for about:blank still in force,
  // navigation_starting would return true without asking the hook. It has been used up, so the
  // refusal shows.
  seen.allow_navigation = false;
  EXPECT_FALSE(engine.events->navigation_starting({"about:blank", false, false}))
      << "only the navigation right after NavigateToString passes unasked";
  seen.allow_navigation = true;
  ASSERT_TRUE(engine.events->navigation_starting({START, false, false}));
  engine.events->content_loading(START, 3);
  engine.events->navigation_completed(START, 3, true, 0);
  EXPECT_EQ(seen.loads.back(),
            (std::pair<std::string, PageLoadEvent>{START, PageLoadEvent::Finished}));
  EXPECT_EQ(seen.failures.size(), 1u);
}

// The engine may end a failed navigation without ContentLoading; a cancelled
// one (told by no failure) and one overtaken by another's content are no
// failure of the page shown.
TEST_F(WebWindowTest, WhichFailedNavigationsReachTheCore) {
  open();
  engine.become_ready();
  const LoadFailure failure{START, LoadFailureKind::Network, "WebErrorStatus 11 (DISCONNECTED)", 0};
  engine.events->navigation_failed(failure, 1);
  engine.events->navigation_completed(START, 1, false, DISCONNECTED);
  EXPECT_EQ(seen.failures.size(), 1u) << "no content of its own, still a failure";
  EXPECT_TRUE(seen.loads.empty());
  // Status 14 arrives with no navigation_failed before it, and that is what keeps it from
  // counting.
  engine.events->navigation_completed(START, 2, false, CANCELLED);
  // Content for id 4 is on screen before id 3 fails. The late failure belongs to a navigation
  // already replaced, so showing the core's page for it would cover a good one.
  engine.events->content_loading("https://app.example/next", 4);
  engine.events->navigation_failed(failure, 3);
  engine.events->navigation_completed(START, 3, false, DISCONNECTED);
  EXPECT_EQ(seen.failures.size(), 1u);
}

// A navigation the engine turns into a download completes without content and
// without success; the app's page is still shown, so it is no failed load.
TEST_F(WebWindowTest, ANavigationThatBecameADownloadIsNoFailedLoad) {
  open();
  engine.become_ready();
  const LoadFailure aborted{"https://app.example/minutes.docx", LoadFailureKind::Network,
                            "WebErrorStatus 9 (CONNECTION_ABORTED)", 0};
  ASSERT_TRUE(engine.events->navigation_starting({aborted.url, false, true}));
  // Comes between the start and the failure of the same navigation. This event is what tells the
  // two apart: the failure and completion that follow look like those of a broken connection.
  engine.events->download_starting({START, aborted.url, "minutes.docx"});
  engine.events->navigation_failed(aborted, 1);
  engine.events->navigation_completed(aborted.url, 1, false, 9);
  EXPECT_TRUE(seen.failures.empty());
  EXPECT_TRUE(seen.loads.empty());
  // The next navigation that fails without a download is a failure again.
  ASSERT_TRUE(engine.events->navigation_starting({START, false, false}));
  // The download must excuse its own navigation only. A mark left standing would swallow this
  // failure and the user would get no page for it.
  engine.events->navigation_failed({START, LoadFailureKind::Network, "x", 0}, 2);
  engine.events->navigation_completed(START, 2, false, DISCONNECTED);
  EXPECT_EQ(seen.failures.size(), 1u);
}

// WebView2 reports an unresponsive renderer every few seconds while it lasts
// and says nothing when it responds again.
TEST_F(WebWindowTest, ABusyRendererIsLeftAloneAndOnlyAskedAboutAfterTheGracePeriod) {
  open();
  engine.become_ready();
  engine.log->calls.clear();
  const auto every = std::chrono::seconds(5);

  SCOPED_TRACE("busy for 25 s, then responding again");
  // Reports at 0, 5, 10, 15 and 20 s, with the clock at 25 s afterwards: still inside the grace
  // period, which the cases of the watch's own test put at 30 s.
  for (int i = 0; i < 5; ++i) {
    engine.events->renderer_unresponsive();
    tick(every);
  }
  // Silence for this long counts as recovery. The jump by a whole grace period after it must then
  // raise no question, since the earlier reports no longer count.
  tick(UnresponsiveWatch::RECOVERED_AFTER);
  tick(UnresponsiveWatch::GRACE);
  EXPECT_EQ(seen.unresponsive_questions, 0);
  EXPECT_EQ(engine.count("reload"), 0u) << "a busy page was reloaded";
  EXPECT_TRUE(seen.gone.empty()) << "an unresponsive renderer has not exited";

  for (const bool reload : {false, true}) {
    SCOPED_TRACE(reload ? "still busy past the grace period: reload" : "still busy: wait");
    seen.unresponsive_questions = 0;
    seen.reload_answer = reload;
    // Dividing two durations gives a plain number: with 30 s of grace, 30 / 5 + 2 = 8 reports over
    // 40 s. That passes one grace period but not a second, so exactly one question is due.
    const auto reports = UnresponsiveWatch::GRACE / every + 2;
    for (int i = 0; i < reports; ++i) {
      engine.events->renderer_unresponsive();
      tick(every);
    }
    EXPECT_EQ(seen.unresponsive_questions, 1) << "asked once per episode";
    // The count runs over both rounds. It is right only because the round that waits comes first:
    // 0 after it, then 1 after the reload.
    EXPECT_EQ(engine.count("reload"), reload ? 1u : 0u);
    // Waiting starts a new grace period: no question right after.
    engine.events->renderer_unresponsive();
    tick(every);
    EXPECT_EQ(seen.unresponsive_questions, 1);
    // Ends the episode by silence, so the next round starts calm and its grace period begins with
    // its own first report.
    tick(UnresponsiveWatch::RECOVERED_AFTER);
  }
}

TEST(UnresponsiveWatchRule, WaitsOutTheGraceAndTellsRecoveryFromPersistence) {
  using Verdict = UnresponsiveWatch::Verdict;
  using std::chrono::seconds;
  const UnresponsiveWatch::Clock::time_point t0{std::chrono::hours(2)};
  struct Case {
    const char* name;
    std::vector<int> reports;  // seconds after t0
    int checked_at;
    Verdict verdict;
  };
  // Two limits are pinned to the second. Persistence: reports from 0 s on still wait at 29 s and
  // ask at 30 s. Recovery: after a last report at 5 s, 11 s of silence (16 s) still wait and 12 s
  // (17 s) count as recovered.
  const std::vector<Case> cases = {
      {"never reported", {}, 100, Verdict::Calm},
      {"just reported", {0}, 1, Verdict::Waiting},
      {"reported until 25 s, checked at 29 s", {0, 5, 10, 15, 20, 25}, 29, Verdict::Waiting},
      {"reported until 30 s", {0, 5, 10, 15, 20, 25, 30}, 30, Verdict::Ask},
      {"silent for the recovery time", {0, 5}, 5 + 12, Verdict::Recovered},
      {"silent a second less", {0, 5}, 5 + 11, Verdict::Waiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnresponsiveWatch watch;
    // A fresh watch gets all its reports before a single check, so a verdict depends on the times
    // alone and not on checks made in between.
    for (const int at : c.reports) watch.report(t0 + seconds(at));
    EXPECT_EQ(watch.check(t0 + seconds(c.checked_at)), c.verdict);
  }
}

// The browser process ended: the web view is closed for good. A new engine is
// made in the same window once the old processes are gone, and loads the
// start page; after the restart limit the user is told and the window closes.
TEST_F(WebWindowTest, AnEndedBrowserProcessIsReplacedInTheSameWindowWithinALimit) {
  open();
  engine.become_ready();
  const HWND handle = window->handle();
  // The first engine is number 1, so in round n the count is still n after browser_gone and
  // becomes n + 1 only once the exit has been reported and messages were pumped.
  for (int restart = 1; restart <= MAX_ENGINE_RESTARTS; ++restart) {
    SCOPED_TRACE(restart);
    engine.log->calls.clear();
    engine.events->browser_gone();
    EXPECT_EQ(engine.made, restart) << "the user data folder is not free yet";
    // Asking for a new engine may replace engine.events; the copy keeps the old engine's callbacks
    // alive while one of them is being called.
    auto old_events = engine.events;
    old_events->browser_exited();
    ASSERT_TRUE(pump_until([&] { return engine.made == restart + 1; }))
        << "waited for a new engine to be asked for";
    // The window's activations (the session's other windows come and go)
    // move the focus into the web view; only the engine's end counts here.
    std::vector<std::string> calls;
    std::copy_if(engine.log->calls.begin(), engine.log->calls.end(), std::back_inserter(calls),
                 [](const std::string& call) { return call != "focus"; });
    EXPECT_EQ(calls, std::vector<std::string>{"close"}) << "the old one is closed";
    EXPECT_EQ(engine.parent, handle) << "in the same window";
    EXPECT_FALSE(window->navigate("https://app.example/x")) << "no engine while it is made";
    engine.log->calls.clear();
    engine.become_ready();
    EXPECT_EQ(engine.navigations(), std::vector<std::string>{START});
    EXPECT_EQ(seen.ready.size(), 1u) << "ready once, for the first engine only";
    // A minute per round keeps the restarts close enough together to count against the same limit,
    // so the next end of the browser is one too many.
    clock += std::chrono::minutes(1);
  }
  engine.events->browser_gone();
  engine.events->browser_exited();
  ASSERT_TRUE(pump_until([&] { return seen.closed; })) << "waited for the window to close";
  EXPECT_EQ(engine.made, MAX_ENGINE_RESTARTS + 1) << "no engine past the limit";
  EXPECT_EQ(seen.told, std::vector<std::string>{std::string(dialog_texts::ENGINE_GAVE_UP)});
  ASSERT_EQ(seen.ready.size(), 2u) << "the run is ended with the cause, not as a close";
  EXPECT_FALSE(seen.ready[1]);
}

TEST_F(WebWindowTest, RestartsSpreadOverTimeDoNotUseUpTheLimit) {
  open();
  engine.become_ready();
  // Twice the limit, with the clock moved on by a whole restart period after each one. Earlier
  // restarts must drop out of the count; a plain total would close the window halfway.
  for (int restart = 1; restart <= 2 * MAX_ENGINE_RESTARTS; ++restart) {
    engine.events->browser_gone();
    engine.events->browser_exited();
    ASSERT_TRUE(pump_until([&] { return engine.made == restart + 1; })) << restart;
    engine.become_ready();
    clock += ENGINE_RESTART_PERIOD;
  }
  EXPECT_FALSE(seen.closed);
  EXPECT_TRUE(seen.told.empty());
}

TEST_F(WebWindowTest, ANewEngineThatCannotBeMadeEndsTheProgramWithItsCause) {
  open();
  engine.become_ready();
  engine.events->browser_gone();
  engine.events->browser_exited();
  ASSERT_TRUE(pump_until([&] { return engine.made == 2; }));
  // The failure hits the replacement, not the first engine. The window gives up at once and needs
  // no pumping: the user gets the general text, while the second ready outcome carries the error.
  engine.fail(false);
  EXPECT_TRUE(seen.closed);
  EXPECT_EQ(seen.told, std::vector<std::string>{std::string(dialog_texts::ENGINE_GAVE_UP)});
  ASSERT_EQ(seen.ready.size(), 2u);
  EXPECT_FALSE(seen.ready[1]);
}

TEST_F(WebWindowTest, TheWebViewTakesTheFocusWhenMadeInAnActiveWindowAndOnActivation) {
  open();
  ::SetForegroundWindow(window->handle());
  ::SetActiveWindow(window->handle());
  // The focus is taken at creation only in an active window, so the test has no meaning unless
  // this holds first.
  ASSERT_EQ(::GetActiveWindow(), window->handle());
  engine.become_ready();
  // At least one and not exactly one, because an activation by the session's other windows may add
  // another. The message sent directly below is counted exactly.
  EXPECT_GE(engine.count("focus"), 1u) << "typing after the start would go nowhere";
  engine.log->calls.clear();
  ::SendMessageW(window->handle(), WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
  EXPECT_EQ(engine.count("focus"), 1u);
  engine.log->calls.clear();
  ::SendMessageW(window->handle(), WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
  ::SendMessageW(window->handle(), WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0);  // minimised
  // A high word other than zero in WM_ACTIVATE means the window is minimised. Activating it in
  // that state must not move the focus, and neither must losing activation.
  EXPECT_EQ(engine.count("focus"), 0u);
}

TEST_F(WebWindowTest, AMinimisedWindowKeepsTheWebViewsLastBounds) {
  WindowOptions small = options();
  small.inner_size = {640, 430};
  small.min_inner_size = Size{440, 300};
  open(small);
  engine.become_ready();
  engine.log->calls.clear();
  ::ShowWindow(window->handle(), SW_MINIMIZE);
  ASSERT_TRUE(::IsIconic(window->handle()));
  // A minimised window has an empty client area. Passing that on would lay the page out at no
  // size, so no bounds call may appear until the window is restored.
  for (const auto& call : engine.log->calls) {
    EXPECT_EQ(call.rfind("bounds", 0), std::string::npos) << "the page saw " << call;
  }
  ::ShowWindow(window->handle(), SW_RESTORE);
  RECT client{};
  ::GetClientRect(window->handle(), &client);
  EXPECT_EQ(
      engine.count("bounds " + std::to_string(client.right) + "x" + std::to_string(client.bottom)),
      1u)
      << "restored, it is sized again";
}

// The outer size is the wanted one cut to the work area and centred there. Maximised depends on
// the minimum alone: at 125 % 600 becomes 750, more than the 720 available, while at 150 % on the
// larger screen 900 plus the frame still fits in 1008.
TEST(WindowPlacement, ClampedToTheWorkAreaCentredAndMaximisedWhenTheMinimumDoesNotFit) {
  struct Case {
    const char* name;
    RECT work;
    UINT dpi;
    bool maximised;
  };
  // The product's window: 1280 x 860 inside, at least 880 x 600.
  const Case cases[] = {
      {"1920 x 1080 at 100 %", {0, 0, 1920, 1040}, 96, false},
      {"1920 x 1080 at 150 %", {0, 0, 1920, 1008}, 144, false},
      {"1366 x 768 at 100 %", {0, 0, 1366, 728}, 96, false},
      {"1366 x 768 at 125 %", {0, 0, 1366, 720}, 120, true},
      {"1280 x 720 at 200 %", {0, 0, 1280, 672}, 192, true},
      {"a second monitor left of the first", {-1920, 0, 0, 1040}, 96, false},
      {"2560 x 1440 at 200 % with the taskbar on top", {0, 48, 2560, 1440}, 192, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SIZE wanted = outer_size_for({1280, 860}, c.dpi, WS_OVERLAPPEDWINDOW, 0);
    const SIZE least = outer_size_for({880, 600}, c.dpi, WS_OVERLAPPEDWINDOW, 0);
    const Placement placed = place_in_work_area(c.work, wanted, least);
    const LONG room_x = c.work.right - c.work.left;
    const LONG room_y = c.work.bottom - c.work.top;
    const LONG width = std::min(wanted.cx, room_x);
    const LONG height = std::min(wanted.cy, room_y);
    EXPECT_EQ(placed.outer.right - placed.outer.left, width);
    EXPECT_EQ(placed.outer.bottom - placed.outer.top, height);
    // The work area's own left edge is added because it need not be zero: the monitor to the left
    // starts at -1920, and a taskbar on top moves the upper edge to 48.
    EXPECT_EQ(placed.outer.left, c.work.left + (room_x - width) / 2) << "centred";
    EXPECT_EQ(placed.outer.top, c.work.top + (room_y - height) / 2) << "centred";
    EXPECT_GE(placed.outer.left, c.work.left);
    EXPECT_GE(placed.outer.top, c.work.top);
    EXPECT_LE(placed.outer.right, c.work.right) << "beyond the work area";
    EXPECT_LE(placed.outer.bottom, c.work.bottom) << "under the taskbar";
    EXPECT_EQ(placed.maximised, c.maximised);
  }
  // The figures themselves for one case, not only their relations.
  const Placement full_hd = place_in_work_area({0, 0, 1920, 1008}, {1942, 1335}, {1342, 945});
  EXPECT_EQ(full_hd.outer.left, 0);
  EXPECT_EQ(full_hd.outer.top, 0);
  EXPECT_EQ(full_hd.outer.right, 1920);
  EXPECT_EQ(full_hd.outer.bottom, 1008);
  EXPECT_FALSE(full_hd.maximised);
  const Placement small = place_in_work_area({0, 0, 1366, 728}, {1296, 899}, {896, 639});
  // (1366 - 1296) / 2 = 35, and 35 + 1296 = 1331. The height of 899 is cut to 728, which leaves no
  // margin above.
  EXPECT_EQ(small.outer.left, 35);
  EXPECT_EQ(small.outer.top, 0);
  EXPECT_EQ(small.outer.right, 1331);
  EXPECT_EQ(small.outer.bottom, 728);
}

TEST_F(WebWindowTest, TheProductsWindowFitsTheWorkAreaOfItsMonitor) {
  open();  // 1280 x 860 on Wine's 1024 x 768 null display
  MONITORINFO monitor{};
  // The structure's size must be filled in before the call, or Windows refuses it; the same goes
  // for `length` below.
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(
      ::GetMonitorInfoW(::MonitorFromWindow(window->handle(), MONITOR_DEFAULTTOPRIMARY), &monitor));
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ASSERT_TRUE(::GetWindowPlacement(window->handle(), &placement));
  // The restored rectangle, which stays meaningful when the window is maximised; its present
  // outline would then be that of the maximised window.
  const RECT& normal = placement.rcNormalPosition;
  const RECT& work = monitor.rcWork;
  EXPECT_LE(normal.right - normal.left, work.right - work.left);
  EXPECT_LE(normal.bottom - normal.top, work.bottom - work.top);
  const UINT dpi = ::GetDpiForWindow(window->handle());
  const SIZE least = outer_size_for({880, 600}, dpi, WS_OVERLAPPEDWINDOW, 0);
  const bool fits = least.cx <= work.right - work.left && least.cy <= work.bottom - work.top;
  EXPECT_EQ(::IsZoomed(window->handle()) != FALSE, !fits);
}

// A question waits for the window's own message: the tasks of the UI queue
// run in the order they were posted, also those posted while it is open.
TEST_F(WebWindowTest, APermissionQuestionKeepsTheOrderOfTheUiQueue) {
  WebWindowDeps deps;
  deps.ui = ui;
  deps.engine = engine.factory();
  std::vector<std::string> order;
  deps.ask_permission = [&](HWND, const PermissionRequest&, PermissionAnswer answer) {
    order.push_back("question open");
    // The dialog's own message loop, while tasks are posted meanwhile.
    (void)ui->post([&] { order.push_back("posted while open"); });
    // Pumping here stands for a modal dialog: it runs queued tasks while the callback is still on
    // the stack, until the task posted one line above has run.
    pump_until([&] { return order.back() == "posted while open"; });
    order.push_back("question closed");
    answer(false);
  };
  auto made = WebWindow::create(options(), events(), std::move(deps));
  ASSERT_TRUE(made) << made.error();
  window = std::move(*made);
  engine.become_ready();
  std::optional<bool> answer;
  (void)ui->post([&] {
    order.push_back("asks");
    // Called from inside a task. Opening the question right here would hold this task open while
    // its loop ran later ones; waiting for a message of its own lets the task finish first.
    window->ask_permission({"https://app.example", {PermissionKind::Microphone}},
                           [&](std::optional<bool> allow) { answer = allow; });
    (void)ui->post([&] { order.push_back("posted after asking"); });
  });
  (void)ui->post([&] { order.push_back("posted before"); });
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); })) << "waited for the answer";
  pump_pending();
  std::vector<std::string> tasks;
  for (const auto& entry : order) {
    // The entries of the question are left out because its place among the tasks is not fixed.
    // What is fixed is the order of the tasks, and the three comparisons at the end tie the
    // question to them.
    if (entry.rfind("question", 0) != 0) tasks.push_back(entry);
  }
  EXPECT_EQ(tasks, (std::vector<std::string>{"asks", "posted before", "posted after asking",
                                             "posted while open"}))
      << "the tasks ran out of the order they were posted in";
  const auto at = [&](const char* entry) { return std::find(order.begin(), order.end(), entry); };
  EXPECT_LT(at("asks"), at("question open")) << "asked inside the task that asked";
  EXPECT_LT(at("question open"), at("posted while open"));
  EXPECT_LT(at("posted while open"), at("question closed"));
}

TEST_F(WebWindowTest, AQuestionStillWaitingWhenTheWindowGoesIsNoAnswer) {
  open();
  engine.become_ready();
  // Two levels: the outer one tells whether the callback ran at all, the inner one whether it
  // brought an answer. Destroying the window must call it with no answer, not leave it uncalled
  // and not report a refusal.
  std::optional<std::optional<bool>> answer;
  window->ask_permission({"https://app.example", {PermissionKind::Microphone}},
                         [&](std::optional<bool> allow) { answer = allow; });
  window.reset();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
  EXPECT_TRUE(seen.prompts.empty());
}

// The fake holds the test to WebView2's rule: an engine used off the UI
// thread fails the test that did it.
TEST(FakeEngineRule, ACallOffTheUiThreadFailsTheTest) {
  auto log = std::make_shared<testing::FakeEngineLog>();
  testing::FakeEngine engine(log);
  // The failure is raised on another thread, which the plain form of this macro would not catch.
  // The join stands inside the checked statement, so the failure has happened before the macro
  // looks for it.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      std::thread([&] { engine.navigate("https://app.example/"); }).join(),
      "called off the UI thread: navigate https://app.example/");
  engine.reload();
  EXPECT_EQ(log->calls.back(), "reload");
}

}  // namespace
}  // namespace platform::win32
