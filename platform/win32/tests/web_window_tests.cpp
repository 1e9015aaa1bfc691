// The window glue against a fake engine, on a real Win32 window (Wine's null
// graphics driver in CI).
#include <gtest/gtest.h>

#include <objbase.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/command.hpp"
#include "platform/core/page_call.hpp"
#include "platform/win32/icon_image.hpp"
#include "platform/win32/tests/fake_engine.hpp"
#include "platform/win32/tests/ui_pump.hpp"
#include "platform/win32/ui_queue.hpp"
#include "platform/win32/web_window.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_backend.hpp"

namespace platform::win32 {
namespace {

using testing::FakeEngineFactory;
using testing::pump_pending;
using testing::pump_until;

constexpr char START[] = "https://app.example/?client=desktop";

struct Recorded {
  std::vector<std::expected<void, std::string>> ready;
  std::vector<NavigationRequest> navigations;
  std::vector<std::pair<std::string, PageLoadEvent>> loads;
  std::vector<Invocation> calls;
  std::vector<std::string> new_windows;
  std::vector<std::string> renderers_gone;
  std::vector<PermissionRequest> permissions;  // as the core was asked
  std::vector<std::string> prompts;            // origins the user was asked about
  std::vector<std::string> told;               // failure texts shown to the user
  bool allow_navigation = true;
  bool closed = false;
};

std::vector<HWND> top_level_windows_of_this_thread() {
  std::vector<HWND> found;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

class WebWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    auto queue = make_ui_queue();
    ASSERT_TRUE(queue) << queue.error();
    ui = *queue;
  }
  void TearDown() override {
    window.reset();
    if (ui) ui->close();
    ui.reset();
    ::CoUninitialize();
  }

  WindowOptions window_options() const {
    WindowOptions made;
    made.label = "main";
    made.url = START;
    made.init_scripts = {"bridge();", "window.__MARK__ = 1;"};
    made.title = "TAL:VORO";
    made.inner_size = {1280, 860};
    made.min_inner_size = Size{880, 600};
    return made;
  }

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
    steps->permitted = [](const Invocation&) { return true; };
    steps->off_ui = [](std::function<void()> work) {
      work();
      return true;
    };
    steps->on_ui = [queue = ui](std::function<void()> work) {
      return queue->post(std::move(work)).has_value();
    };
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
    made.renderer_gone = [this](const std::string& why) { seen.renderers_gone.push_back(why); };
    // The core's stand-in: grants what the app's origin asks for, nothing else.
    made.permission = [this](const PermissionRequest& request, PermissionSettle settle) {
      seen.permissions.push_back(request);
      settle(request.origin == "https://app.example");
    };
    made.closed = [this] { seen.closed = true; };
    return made;
  }

  void open(WindowOptions with = {}) {
    if (with.label.empty()) with = window_options();
    WebWindowDeps deps;
    deps.ui = ui;
    deps.engine = engine.factory();
    deps.ask_permission = [this](HWND, const PermissionRequest& request, PermissionAnswer answer) {
      seen.prompts.push_back(request.origin);
      answer(true);
    };
    deps.tell_engine_failure = [this](const std::string& caption, const std::string& text) {
      EXPECT_EQ(caption, "TAL:VORO");
      seen.told.push_back(text);
    };
    auto made = WebWindow::create(with, events(), std::move(deps));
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
    pump_until([&] { return answer.has_value(); });
    return answer;
  }

  static std::string header(const EngineResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    return {};
  }

  std::shared_ptr<UiQueue> ui;
  FakeEngineFactory engine;
  std::unique_ptr<WebWindow> window;
  Recorded seen;
  std::vector<uint8_t> raw_answer;
};

TEST_F(WebWindowTest, RequestsMadeBeforeTheEngineIsReadyRunInOrderAfterTheStartPage) {
  open();
  ASSERT_EQ(engine.made, 1);
  ASSERT_TRUE(window->navigate("https://app.example/a"));
  ASSERT_TRUE(window->navigate("https://app.example/b"));
  EXPECT_TRUE(engine.log->calls.empty()) << "nothing reaches an engine that is not there";
  EXPECT_TRUE(seen.ready.empty());
  engine.become_ready();
  EXPECT_EQ(engine.navigations(),
            (std::vector<std::string>{START, "https://app.example/a", "https://app.example/b"}));
  ASSERT_FALSE(engine.log->calls.empty());
  EXPECT_EQ(engine.log->calls.front().rfind("bounds ", 0), 0u) << "sized before it loads";
  ASSERT_EQ(seen.ready.size(), 1u);
  EXPECT_TRUE(seen.ready[0]);
  ASSERT_TRUE(window->navigate("https://app.example/c"));
  EXPECT_EQ(engine.navigations().back(), "https://app.example/c") << "no waiting once ready";
}

TEST_F(WebWindowTest, TheEngineGetsTheCoresScriptsInOrderAndTheBridgeForTheAppsOriginOnly) {
  open();
  EXPECT_EQ(engine.settings.document_scripts,
            (std::vector<std::string>{"bridge();", "window.__MARK__ = 1;"}));
  EXPECT_EQ(engine.settings.bridge_scheme, "ipc");
  EXPECT_EQ(engine.settings.bridge_caller_origins, std::vector<std::string>{"https://app.example"});
}

TEST_F(WebWindowTest, EveryNavigationAndRedirectIsPutToTheHookAndARefusalCancelsIt) {
  open();
  engine.become_ready();
  EXPECT_TRUE(engine.events->navigation_starting({"https://app.example/next", false, true}));
  seen.allow_navigation = false;
  EXPECT_FALSE(engine.events->navigation_starting({"https://elsewhere.example/", true, false}));
  ASSERT_EQ(seen.navigations.size(), 2u);
  EXPECT_EQ(seen.navigations[0].url, "https://app.example/next");
  EXPECT_TRUE(seen.navigations[0].user_started);
  EXPECT_EQ(seen.navigations[1].url, "https://elsewhere.example/");
  EXPECT_TRUE(seen.navigations[1].is_redirect);
}

TEST_F(WebWindowTest, PageLoadsAreReportedOnlyForNavigationsThatLoadedContent) {
  open();
  engine.become_ready();
  engine.events->navigation_starting({"https://app.example/", false, false});
  engine.events->content_loading("https://app.example/", 1);
  engine.events->navigation_completed("https://app.example/", 1);
  // The next page begins to load; meanwhile a refused navigation is cancelled
  // and completes without content: no load of its own, and not the end of
  // the one under way.
  engine.events->navigation_starting({"https://app.example/next", false, true});
  engine.events->content_loading("https://app.example/next", 2);
  seen.allow_navigation = false;
  engine.events->navigation_starting({"https://elsewhere.example/", false, true});
  engine.events->navigation_completed("https://app.example/next", 3);
  engine.events->navigation_completed("https://app.example/next", 2);
  EXPECT_EQ(seen.loads, (std::vector<std::pair<std::string, PageLoadEvent>>{
                            {"https://app.example/", PageLoadEvent::Started},
                            {"https://app.example/", PageLoadEvent::Finished},
                            {"https://app.example/next", PageLoadEvent::Started},
                            {"https://app.example/next", PageLoadEvent::Finished}}));
}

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
    EXPECT_EQ(header(*answer, "Access-Control-Allow-Origin"), "https://app.example");
    EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), c.answer);
  }
  EXPECT_TRUE(seen.calls.empty());
}

TEST_F(WebWindowTest, RawAnswersTravelByteForByte) {
  open();
  engine.become_ready();
  raw_answer.resize(40 * 1024);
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
  EXPECT_EQ(settled, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(seen.prompts.empty()) << "the core decided; nobody was asked";

  std::optional<bool> answer;
  window->ask_permission({"https://app.example", {PermissionKind::Microphone}},
                         [&answer](std::optional<bool> allow) { answer = allow; });
  EXPECT_EQ(seen.prompts, std::vector<std::string>{"https://app.example"});
  EXPECT_EQ(answer, true);
}

TEST_F(WebWindowTest, WithoutTheRuntimeTheUserIsToldAndTheWindowReportsTheSameError) {
  open();
  ASSERT_TRUE(window->navigate("https://app.example/a"));
  engine.fail(true);
  ASSERT_EQ(seen.ready.size(), 1u);
  ASSERT_FALSE(seen.ready[0]);
  EXPECT_EQ(seen.ready[0].error(), runtime_missing_message());
  EXPECT_EQ(seen.told, std::vector<std::string>{runtime_missing_message()});
  EXPECT_NE(runtime_missing_message().find("WebView2"), std::string::npos);
  EXPECT_NE(runtime_missing_message().find("https://go.microsoft.com/fwlink/p/?LinkId=2124703"),
            std::string::npos);
  EXPECT_TRUE(engine.log->calls.empty());
}

TEST_F(WebWindowTest, AnotherEngineFailureIsReportedWithItsCause) {
  open();
  engine.fail(false);
  ASSERT_EQ(seen.ready.size(), 1u);
  ASSERT_FALSE(seen.ready[0]);
  EXPECT_EQ(seen.ready[0].error(),
            "the web view could not be created: creation failed (0x80070002)");
}

// Whether to reload is the core's rule: the window reports, and reloads when asked.
TEST_F(WebWindowTest, ARendererThatDiesIsReportedAndReloadedWhenAsked) {
  open();
  engine.become_ready();
  engine.log->calls.clear();
  engine.events->renderer_gone("crashed");
  engine.events->renderer_gone("crashed");
  EXPECT_EQ(seen.renderers_gone, (std::vector<std::string>{"crashed", "crashed"}));
  EXPECT_TRUE(engine.log->calls.empty()) << "no reload of its own";
  window->reload();
  EXPECT_EQ(engine.log->calls, std::vector<std::string>{"reload"});
}

TEST_F(WebWindowTest, EngineEventsAfterTheWindowHasGoneAreHarmless) {
  open();
  auto events = engine.events;
  auto ready = engine.ready;
  window.reset();
  ready(std::make_unique<testing::FakeEngine>(engine.log));
  EXPECT_TRUE(engine.log->calls.empty()) << "an engine for a window that went is dropped";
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
  WindowOptions small = window_options();
  small.inner_size = {640, 430};
  small.min_inner_size = Size{440, 300};
  open(small);
  const UINT dpi = ::GetDpiForWindow(window->handle());
  RECT client{};
  ASSERT_TRUE(::GetClientRect(window->handle(), &client));
  EXPECT_EQ(client.right - client.left, scale_for_dpi(640, dpi));
  EXPECT_EQ(client.bottom - client.top, scale_for_dpi(430, dpi));
  MINMAXINFO limits{};
  ::SendMessageW(window->handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  const SIZE least = outer_size_for({440, 300}, dpi, WS_OVERLAPPEDWINDOW, 0);
  EXPECT_EQ(limits.ptMinTrackSize.x, least.cx);
  EXPECT_EQ(limits.ptMinTrackSize.y, least.cy);
}

TEST(WindowScale, LogicalSizesScaleWithTheMonitor) {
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
  window->unminimize();
  EXPECT_TRUE(::IsZoomed(window->handle())) << "a maximised window stays maximised";
  window->focus();
  EXPECT_EQ(::GetForegroundWindow(), window->handle());
}

TEST_F(WebWindowTest, TheTaskbarTakesTheOverlayAndItsRemoval) {
  open();
  TaskbarOverlay overlay;
  Image dot{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0xFF)};
  auto set = overlay.set(window->handle(), OverlayIcon{dot, "recording"});
  EXPECT_TRUE(set) << set.error();
  auto again = overlay.button_created(window->handle());
  EXPECT_TRUE(again) << again.error();
  auto removed = overlay.set(window->handle(), std::nullopt);
  EXPECT_TRUE(removed) << removed.error();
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

}  // namespace
}  // namespace platform::win32
