// The WebView2 engine's creation and life against a fake runtime that behaves
// as WebView2 is documented to (fake_webview2_runtime.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/tests/fake_webview2_runtime.hpp"
#include "platform/win32/tests/webview2_fakes.hpp"
#include "platform/win32/webview2_engine.hpp"

namespace platform::win32 {
namespace {

using testing::FakeRuntime;

// Runs the engine factory against a fake runtime held by the fixture and judges the outcome by
// what the fake recorded. SetUp publishes the fake and makes a parent window; a test then sets the
// fake's switches, calls make(), and reads the engine or the failure together with the log of
// runtime calls. Tests that loop over several cases share one fixture, so they clear the log and
// the last outcome themselves. TearDown drops the engine before it counts the objects and handlers
// still alive.
std::vector<std::string> starting_with(const std::vector<std::string>& calls,
                                       const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& call : calls) {
    // Searching backwards from position 0 can match only at the start, so "remove_" finds
    // "remove_X" but not "X remove_".
    if (call.rfind(prefix, 0) == 0) out.push_back(call);
  }
  return out;
}

// Gives the first position of the call, or calls.size() when it is absent, so callers test "was it
// called" by comparing with the size.
size_t index_of(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

class WebView2EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points at a member of the fixture, so TearDown has to clear it before the fixture is
    // destroyed.
    testing::runtime = &fake;
    parent = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                               nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // A fatal failure here makes gtest skip the test body; TearDown still runs.
    ASSERT_NE(parent, nullptr);
    // Two scripts, so that a test can see the second wait for the first.
    settings.document_scripts = {"bridge();", "marker();"};
    settings.bridge_scheme = "ipc";
    settings.bridge_caller_origins = {"https://app.example"};
  }
  void TearDown() override {
    // The engine goes first and the queue is played after it, so work its release left behind is
    // done before anything is counted.
    engine.reset();
    fake.run_pending();
    // These references are the fake's own, not the engine's; they are dropped so that they do not
    // count as leaks.
    fake.process_failed.Reset();
    fake.browser_exited.Reset();
    fake.view.Reset();
    EXPECT_EQ(fake.alive, 0) << "fake runtime objects were never released";
    EXPECT_TRUE(fake.handlers.empty()) << "handlers left registered";
    // gtest evaluates the streamed text only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(fake.off_thread.empty()) << "called off the UI thread: " << fake.off_thread.front();
    ::DestroyWindow(parent);
    testing::runtime = nullptr;
  }

  // Asks for an engine and plays the UI thread's loop until it is there or
  // has failed.
  void make() {
    // Writes the outcome but clears nothing from an earlier call: a test that calls make() again
    // resets failure, answers and engine as it needs.
    auto factory = webview2_engine_factory(fake.loader());
    factory(parent, settings, events, [this](auto made) {
      if (made) {
        engine = std::move(*made);
      } else {
        failure = made.error();
      }
      // Counted on success and on failure alike, so a second answer would show.
      ++answers;
    });
    fake.run_pending();
  }

  FakeRuntime fake;
  HWND parent = nullptr;
  EngineSettings settings;
  // Tests put their callbacks into this shared object before they call make().
  std::shared_ptr<EngineEvents> events = std::make_shared<EngineEvents>();
  std::unique_ptr<Engine> engine;
  std::optional<EngineFailure> failure;
  int answers = 0;
};

TEST_F(WebView2EngineTest, IsMadeInTheDocumentedOrderAndHandedOverOnlyOnceEveryScriptIsIn) {
  make();
  ASSERT_TRUE(engine);
  EXPECT_EQ(answers, 1);
  const auto& calls = fake.calls;
  // These must appear in this order, but other calls may lie between them. A script's request and
  // its completion are separate entries, which shows that marker(); is asked for after bridge();
  // is in.
  const std::vector<std::string> steps = {
      "LoadLibrary WebView2Loader.dll",
      "GetAvailableCoreWebView2BrowserVersionString",
      "CompareBrowserVersions",
      "CreateCoreWebView2EnvironmentWithOptions " + to_utf8(target_browser_version()),
      "CreateCoreWebView2Controller",
      "get_CoreWebView2",
      "get_Settings",
      "put_AreDevToolsEnabled 0",
      "put_AreBrowserAcceleratorKeysEnabled 0",
      "add_NavigationStarting",
      "add_ProcessFailed",
      "add_BrowserProcessExited",
      "AddWebResourceRequestedFilter ipc:*",
      "AddScriptToExecuteOnDocumentCreated bridge();",
      "script added bridge();",
      "AddScriptToExecuteOnDocumentCreated marker();",
      "script added marker();",
  };
  size_t last = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    const size_t at = index_of(calls, step);
    // Fatal, because a missing step has the index calls.size(), and storing that in last would
    // make every later step look out of order.
    ASSERT_LT(at, calls.size()) << "never called";
    EXPECT_GE(at, last) << "out of order";
    last = at;
  }
  // Without ICoreWebView2_11 the menu cannot be trimmed, so there is none.
  EXPECT_EQ(fake.context_menus, FALSE);
  EXPECT_EQ(fake.browser_keys, FALSE) << "F5, Ctrl+R, Ctrl+P, F12 stay the browser's";
  EXPECT_EQ(fake.dev_tools, FALSE);
  // The first navigation comes after the last script is in.
  fake.calls.clear();
  engine->navigate("https://app.example/");
  EXPECT_EQ(fake.calls, std::vector<std::string>{"Navigate https://app.example/"});
}

TEST_F(WebView2EngineTest, AFailureAtAnyStepIsReportedAndLeavesNothingBehind) {
  const std::vector<std::string> steps = {"environment",
                                          "controller",
                                          "get_CoreWebView2",
                                          "get_Settings",
                                          "put_AreDevToolsEnabled",
                                          "put_AreBrowserAcceleratorKeysEnabled",
                                          "add_NavigationStarting",
                                          "add_ProcessFailed",
                                          "add_BrowserProcessExited",
                                          "AddWebResourceRequestedFilter",
                                          "script"};
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    fake.calls.clear();
    // Replaces the whole map, so just this one step fails in this round.
    fake.failures = {{step, E_ACCESSDENIED}};
    failure.reset();
    answers = 0;
    make();
    EXPECT_FALSE(engine);
    ASSERT_TRUE(failure);
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(failure->runtime_missing);
    // 0x80070005 is the value of E_ACCESSDENIED: the message has to carry the HRESULT in hex.
    EXPECT_NE(failure->message.find("0x80070005"), std::string::npos) << failure->message;
    fake.run_pending();
    fake.process_failed.Reset();
    fake.browser_exited.Reset();
    EXPECT_TRUE(fake.handlers.empty()) << "a half-made engine left its handlers";
    // get_CoreWebView2 is the first step that needs a controller, so its entry stands for "a
    // controller was made". Comparing the two booleans checks both directions: a round that fails
    // at "environment" must log neither call, and a later one must log Close as well.
    const bool controller_made = index_of(fake.calls, "get_CoreWebView2") < fake.calls.size();
    EXPECT_EQ(index_of(fake.calls, "Close") < fake.calls.size(), controller_made)
        << "a half-made controller was left open";
    EXPECT_EQ(starting_with(fake.calls, "Navigate"), std::vector<std::string>{});
    fake.view.Reset();
    EXPECT_EQ(fake.alive, 0) << "a half-made engine was not released";
  }
}

TEST_F(WebView2EngineTest, AMissingOldOrUnloadableRuntimeIsToldApart) {
  struct Case {
    const char* name;
    bool loader;
    std::optional<std::wstring> installed;
    bool missing;
    std::string installed_version;
  };
  // The last row has a runtime installed but no loader to ask it through, so it counts neither as
  // a missing runtime nor as one with a known version.
  const Case cases[] = {
      {"no runtime", true, std::nullopt, true, ""},
      {"an old runtime", true, L"109.0.1518.78", false, "109.0.1518.78"},
      {"no loader beside the program", false, L"131.0.2903.70", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.calls.clear();
    fake.loader_present = c.loader;
    fake.installed = c.installed;
    failure.reset();
    make();
    EXPECT_FALSE(engine);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->runtime_missing, c.missing);
    EXPECT_EQ(failure->installed_version, c.installed_version);
    // The needed version is checked just where there is an installed one to set against it.
    if (!c.installed_version.empty()) {
      EXPECT_EQ(failure->needed_version, to_utf8(target_browser_version()));
    }
    EXPECT_EQ(starting_with(fake.calls, "CreateCoreWebView2EnvironmentWithOptions"),
              std::vector<std::string>{})
        << "no environment is asked for";
  }
}

TEST_F(WebView2EngineTest, ClosingRemovesEveryHandlerWithItsOwnToken) {
  make();
  ASSERT_TRUE(engine);
  // Counted before close(), which empties the list.
  const size_t registered = fake.handlers.size();
  // A handler added to or taken from the engine changes this number.
  EXPECT_EQ(registered, 8u);
  fake.calls.clear();
  engine->close();
  EXPECT_TRUE(fake.handlers.empty());
  EXPECT_EQ(starting_with(fake.calls, "remove_").size(), registered);
  for (const auto& call : fake.calls)
    EXPECT_EQ(call.find("with a token of"), std::string::npos) << call;
  EXPECT_EQ(fake.calls.back(), "Close") << "handlers go before the controller closes";
}

// The browser process ended: the web view is closed; the old processes are
// gone (and the user data folder free) only when the environment says so.
TEST_F(WebView2EngineTest, TheEndOfTheBrowserIsToldThenTheEndOfItsProcesses) {
  for (const bool hears_exit : {true, false}) {
    SCOPED_TRACE(hears_exit ? "ICoreWebView2Environment5" : "an older environment");
    // Set before make(), because the environment is created there.
    fake.has_environment5 = hears_exit;
    std::vector<std::string> seen;
    // The callbacks refer to this round's seen, so the engine is reset before the round ends.
    events->browser_gone = [&] { seen.push_back("gone"); };
    events->browser_exited = [&] { seen.push_back("exited"); };
    make();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(fake.process_failed);
    fake.process_failed->Invoke(fake.view.Get(),
                                make_com<testing::FakeProcessFailedArgs>(
                                    COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
                                    .Get());
    // With the newer environment "exited" waits for the second event; with an older one both
    // reports must come out of the process failure alone.
    if (hears_exit) {
      EXPECT_EQ(seen, std::vector<std::string>{"gone"});
      ASSERT_TRUE(fake.browser_exited);
      // Sender and arguments are null, so the handler has to do its work without reading them.
      fake.browser_exited->Invoke(nullptr, nullptr);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"gone", "exited"}));
    engine.reset();
  }
}

}  // namespace
}  // namespace platform::win32
