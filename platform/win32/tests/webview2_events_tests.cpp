// The WebView2 engine's event handlers, raised with argument objects the test
// plays: what reaches the window, and what the engine gets back.
#include <gtest/gtest.h>

#include <shlwapi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/command.hpp"
#include "platform/win32/tests/webview2_fakes.hpp"
#include "platform/win32/webview2_events.hpp"

namespace platform::win32 {
namespace {

using namespace testing;

// Calls the engine's event handlers directly, with no window or runtime, and checks both sides of
// each. A test fills the fields of a fake argument object, hangs recording lambdas on an
// EngineEvents, and passes both to the handler; afterwards it compares what the lambdas saw with
// what was written back into the arguments. Bridge requests and permissions are answered later:
// the lambda keeps the callback it is given, the test checks that the deferral is still open, and
// then calls it. The remaining handlers finish their work within the call.
ComPtr<IStream> stream_of(const std::string& bytes) {
  // SHCreateMemStream copies the bytes, so callers may pass a temporary string. The new stream
  // comes with one reference, which adopt takes over.
  return adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()),
                                   static_cast<UINT>(bytes.size())));
}

std::vector<uint8_t> read_all(IStream* stream) {
  std::vector<uint8_t> bytes;
  LARGE_INTEGER start{};
  // Starts from the beginning wherever earlier use left the stream's position.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  uint8_t chunk[4096];
  ULONG got = 0;
  // A read at the end may still succeed, so a count of zero ends the loop too. The 40 KiB answer
  // takes ten full chunks of 4096 bytes, and the next read brings nothing.
  while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &got)) && got > 0) {
    // Takes just the bytes read, since the last chunk may be partly filled.
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

// An unset request means the handler did not ask; respond is kept so that the test chooses when to
// answer.
struct BridgeCall {
  std::optional<EngineRequest> request;
  EngineRespond respond;
};

// The lambda holds a reference to call, which therefore has to outlive the events. The tests pass
// the returned EngineEvents as a temporary that is gone once the handler returns, so the kept
// respond must work without it.
EngineEvents bridge_recorder(BridgeCall& call) {
  EngineEvents events;
  events.bridge_request = [&call](EngineRequest request, EngineRespond respond) {
    call.request = std::move(request);
    call.respond = std::move(respond);
  };
  return events;
}

// Runs one request through both halves: first what reaches the window while the deferral is open,
// then what the engine gets once respond is called. The method is POST because FakeRequest starts
// with it.
TEST(WebView2Events, ABridgeRequestCarriesWhatTheEngineSaysAndItsAnswerComesBackByteForByte) {
  auto env = make_com<FakeEnvironment>();
  auto args = make_com<FakeResourceArgs>();
  args->request->uri = L"ipc://localhost/read_meeting_capture";
  args->request->headers->values[L"Origin"] = L"https://app.example";
  args->request->content = stream_of(R"({"expected":3})");
  BridgeCall call;
  // The handler takes the environment by its interface, because it needs it later to build the
  // response.
  ComPtr<ICoreWebView2Environment> environment = env;
  ASSERT_EQ(
      bridge_requested(bridge_recorder(call), environment, "https://app.example/room", args.Get()),
      S_OK);
  ASSERT_TRUE(call.request);
  EXPECT_EQ(call.request->method, "POST");
  EXPECT_EQ(call.request->url, "ipc://localhost/read_meeting_capture");
  EXPECT_EQ(call.request->origin_header, "https://app.example");
  EXPECT_EQ(call.request->body, R"({"expected":3})");
  EXPECT_EQ(call.request->document_url, "https://app.example/room");
  // Until respond runs, the deferral must stay open and no response may be set.
  EXPECT_EQ(args->deferral->completed, 0) << "the answer comes later, from another thread";
  EXPECT_EQ(args->response.Get(), nullptr);

  EngineResponse answer;
  answer.status = 200;
  answer.reason = "OK";
  // Two headers, so that the joining of lines is tested as well as their form.
  answer.headers = {{"Content-Type", "application/octet-stream"}, {"X-Reply", "raw"}};
  answer.body.resize(40 * 1024);
  // 31 is odd, so the pattern runs through all 256 byte values before it repeats: 0, 31, 62 and so
  // on, with index 9 giving 279 - 256 = 23. Zero bytes recur throughout, so a body handled as text
  // would come back short.
  for (size_t i = 0; i < answer.body.size(); ++i) answer.body[i] = static_cast<uint8_t>(i * 31);
  call.respond(answer);
  EXPECT_EQ(args->deferral->completed, 1);
  ASSERT_NE(args->response.Get(), nullptr);
  // The cast holds because FakeEnvironment makes its responses as FakeResponse.
  auto* response = static_cast<FakeResponse*>(args->response.Get());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->reason, L"OK");
  // Every header line ends in CR LF, the last one included.
  EXPECT_EQ(response->headers, L"Content-Type: application/octet-stream\r\nX-Reply: raw\r\n");
  ASSERT_NE(response->content.Get(), nullptr);
  EXPECT_EQ(read_all(response->content.Get()), answer.body);
}

// The fake fails GetHeader for a header that is not there and hands out a null stream for a
// missing body. The first must become an unset origin, not an empty one; the second becomes an
// empty body.
TEST(WebView2Events, ARequestWithoutOriginOrBodyIsPassedOnAsSuch) {
  auto args = make_com<FakeResourceArgs>();
  args->request->uri = L"ipc://localhost/x";
  BridgeCall call;
  ComPtr<ICoreWebView2Environment> environment = make_com<FakeEnvironment>();
  ASSERT_EQ(bridge_requested(bridge_recorder(call), environment, "", args.Get()), S_OK);
  ASSERT_TRUE(call.request);
  EXPECT_EQ(call.request->origin_header, std::nullopt);
  EXPECT_EQ(call.request->body, "");
}

TEST(WebView2Events, AnOversizedBodyIsReadOnlyFarEnoughToRefuseIt) {
  auto args = make_com<FakeResourceArgs>();
  args->request->uri = L"ipc://localhost/x";
  // Three times the limit, so a handler that read to the end would break the upper bound below.
  args->request->content = stream_of(std::string(3 * MAX_INVOKE_BODY, 'a'));
  BridgeCall call;
  ComPtr<ICoreWebView2Environment> environment = make_com<FakeEnvironment>();
  ASSERT_EQ(bridge_requested(bridge_recorder(call), environment, "", args.Get()), S_OK);
  ASSERT_TRUE(call.request);
  // The body has to pass the limit, or the receiver could not tell that it was too long; it may
  // pass it by 64 KiB at most, which leaves room for one last chunk. The handler itself still
  // returns S_OK and passes the request on.
  EXPECT_GT(call.request->body.size(), MAX_INVOKE_BODY);
  EXPECT_LE(call.request->body.size(), MAX_INVOKE_BODY + 64 * 1024);
}

TEST(WebView2Events, ANavigationTheWindowRefusesIsCancelledAndEveryFactIsPassedOn) {
  std::vector<NavigationRequest> asked;
  // Captured by reference, so the test changes the window's answer between the two navigations.
  bool allow = true;
  EngineEvents events;
  events.navigation_starting = [&](const NavigationRequest& request) {
    asked.push_back(request);
    return allow;
  };
  auto first = make_com<FakeNavigationArgs>();
  first->uri = L"https://app.example/next";
  first->user = TRUE;
  navigation_starting(events, first.Get());
  // An allowed navigation leaves cancel at the FALSE it started with.
  EXPECT_FALSE(first->cancel);
  allow = false;
  auto hop = make_com<FakeNavigationArgs>();
  hop->uri = L"https://elsewhere.example/";
  hop->redirect = TRUE;
  navigation_starting(events, hop.Get());
  EXPECT_TRUE(hop->cancel);
  // Both must have been asked about, the refused redirect too; fatal, because the entries are
  // indexed next.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].url, "https://app.example/next");
  EXPECT_TRUE(asked[0].user_started);
  EXPECT_FALSE(asked[0].is_redirect);
  EXPECT_TRUE(asked[1].is_redirect);
}

TEST(WebView2Events, LoadEventsCarryTheDocumentTheirNavigationAndWhetherItSucceeded) {
  struct Completed {
    std::string url;
    uint64_t id;
    bool succeeded;
    int status;
    // Lets EXPECT_EQ compare whole vectors of these.
    bool operator==(const Completed&) const = default;
  };
  std::vector<std::pair<std::string, uint64_t>> loading;
  std::vector<Completed> completed;
  // navigation_failed stays unset although navigation 8 fails, so the handler has to cope with an
  // empty callback.
  EngineEvents events;
  events.content_loading = [&](const std::string& url, uint64_t id) {
    loading.emplace_back(url, id);
  };
  events.navigation_completed = [&](const std::string& url, uint64_t id, bool succeeded,
                                    int status) {
    completed.push_back({url, id, succeeded, status});
  };
  // The temporary arguments live until the end of the full statement, which covers the handler's
  // call.
  content_loading(events, "https://app.example/a", make_com<FakeContentLoadingArgs>(7).Get());
  navigation_completed(events, "https://app.example/a", make_com<FakeCompletedArgs>(7).Get());
  // Offline: the engine loads its error page for the navigation, and says the
  // navigation did not succeed.
  content_loading(events, "https://app.example/b", make_com<FakeContentLoadingArgs>(8, TRUE).Get());
  navigation_completed(
      events, "https://app.example/b",
      make_com<FakeCompletedArgs>(8, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED).Get());
  // The error page of navigation 8 is reported like any other content; that it failed shows up at
  // its completion.
  EXPECT_EQ(loading, (std::vector<std::pair<std::string, uint64_t>>{{"https://app.example/a", 7},
                                                                    {"https://app.example/b", 8}}));
  // The 0 of navigation 7 is the UNKNOWN status that FakeCompletedArgs has by default.
  EXPECT_EQ(completed, (std::vector<Completed>{{"https://app.example/a", 7, true, 0},
                                               {"https://app.example/b", 8, false,
                                                COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED}}));
}

// IsSuccess false: a failure in the core's terms comes before the end, except
// for a navigation that was cancelled or superseded (OPERATION_CANCELED).
TEST(WebView2Events, AFailedNavigationIsToldWithItsKindAndCodeBeforeItsEnd) {
  // Both callbacks write to this one list, which is what makes their relative order visible.
  std::vector<std::string> order;
  std::vector<LoadFailure> failures;
  EngineEvents events;
  events.navigation_failed = [&](const LoadFailure& failure, uint64_t id) {
    failures.push_back(failure);
    order.push_back("failed " + std::to_string(id));
  };
  events.navigation_completed = [&](const std::string&, uint64_t id, bool, int) {
    order.push_back("completed " + std::to_string(id));
  };
  const std::string url = "https://app.example/";
  navigation_completed(events, url, make_com<FakeCompletedArgs>(1).Get());
  navigation_completed(
      events, url,
      make_com<FakeCompletedArgs>(2, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)
          .Get());
  navigation_completed(
      events, url,
      make_com<FakeCompletedArgs>(3, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT).Get());
  navigation_completed(
      events, url,
      make_com<FakeCompletedArgs>(4, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID)
          .Get());
  // Navigation 1 succeeds and 2 is cancelled, so each gives one entry; 3 and 4 give two, the
  // failure first.
  EXPECT_EQ(order, (std::vector<std::string>{"completed 1", "completed 2", "failed 3",
                                             "completed 3", "failed 4", "completed 4"}));
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].url, url);
  EXPECT_EQ(failures[0].kind, LoadFailureKind::Network);
  // The code is built from the status's number and its name without the SDK's prefix.
  EXPECT_EQ(failures[0].code, "WebErrorStatus 12 (CANNOT_CONNECT)");
  EXPECT_EQ(failures[1].kind, LoadFailureKind::Tls);
}

// What the engine asks when a server's certificate is not trusted.
class FakeCertificateArgs final
    : public ComObject<ICoreWebView2ServerCertificateErrorDetectedEventArgs> {
 public:
  // Starts at the default, so CANCEL afterwards can only have come from the handler.
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action =
      COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
  HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    *out = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
    return S_OK;
  }
  // The address and the certificate are refused, so the handler has to decide without either.
  HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* out) override {
    *out = action;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value) override {
    action = value;
    return S_OK;
  }
  // No deferral is to be had, so the decision must be made within the call.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
};

// The handler must return S_OK as well: cancelling is its answer, not an error of its own.
TEST(WebView2Events, AnUntrustedCertificateCancelsTheRequestRatherThanOfferingToGoOn) {
  auto args = make_com<FakeCertificateArgs>();
  EXPECT_EQ(server_certificate_error_detected(args.Get()), S_OK);
  EXPECT_EQ(args->action, COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
}

TEST(WebView2Events, FailuresByStatusAndHttpCode) {
  // An http of 0 stands for a load that got no HTTP answer.
  struct Row {
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    unsigned http;
    LoadFailureKind kind;
    std::string code;
  };
  // A certificate status outranks the HTTP code: CERTIFICATE_REVOKED with 503 is still Tls. With
  // UNKNOWN the HTTP code decides, so 503 and 404 become HttpStatus while 200 falls back to
  // Network. A number without a known name, such as 99, is kept and shown with a question mark.
  const Row rows[] = {
      {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0, LoadFailureKind::Network,
       "WebErrorStatus 13 (HOST_NAME_NOT_RESOLVED)"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, 0, LoadFailureKind::Network,
       "WebErrorStatus 7 (TIMEOUT)"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, 0, LoadFailureKind::Network,
       "WebErrorStatus 11 (DISCONNECTED)"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, 0, LoadFailureKind::Tls,
       "WebErrorStatus 1 (CERTIFICATE_COMMON_NAME_IS_INCORRECT)"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, 0, LoadFailureKind::Tls,
       "WebErrorStatus 2 (CERTIFICATE_EXPIRED)"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED, 503, LoadFailureKind::Tls,
       "WebErrorStatus 4 (CERTIFICATE_REVOKED)"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 503, LoadFailureKind::HttpStatus, "HTTP 503"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 404, LoadFailureKind::HttpStatus, "HTTP 404"},
      {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200, LoadFailureKind::Network,
       "WebErrorStatus 0 (UNKNOWN)"},
      {static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(99), 0, LoadFailureKind::Network,
       "WebErrorStatus 99 (?)"},
  };
  for (const auto& row : rows) {
    const auto failure = load_failure_of("https://app.example/", row.status, row.http);
    EXPECT_EQ(failure.kind, row.kind) << row.code;
    EXPECT_EQ(failure.code, row.code);
    // The HTTP code is carried for HttpStatus alone; the revoked certificate's 503 must come out
    // as 0.
    EXPECT_EQ(failure.http_status, row.kind == LoadFailureKind::HttpStatus ? row.http : 0u);
  }
}

// Handled without a window given tells WebView2 to open none of its own. The fake offers no
// deferral, so this is settled inside the call.
TEST(WebView2Events, ANewWindowRequestIsHandledWithoutAWebViewAndReported) {
  std::vector<NewWindowRequest> asked;
  EngineEvents events;
  events.new_window = [&](const NewWindowRequest& request) { asked.push_back(request); };
  auto args = make_com<FakeNewWindowArgs>();
  args->uri = L"https://elsewhere.example/popup";
  args->user = TRUE;
  new_window_requested(events, args.Get());
  EXPECT_TRUE(args->handled);
  EXPECT_FALSE(args->new_window_given);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].url, "https://elsewhere.example/popup");
  EXPECT_TRUE(asked[0].user_gesture);
}

TEST(WebView2Events, APermissionIsSettledLaterThroughItsDeferral) {
  std::vector<EnginePermission> asked;
  // Filled by the callback in each round and called by the test when it wants the answer given.
  PermissionSettle settle;
  EngineEvents events;
  events.permission = [&](const EnginePermission& request, PermissionSettle answer) {
    asked.push_back(request);
    settle = std::move(answer);
  };
  struct Case {
    COREWEBVIEW2_PERMISSION_KIND kind;
    PermissionKind expected;
    bool allow;
    COREWEBVIEW2_PERMISSION_STATE state;
  };
  // A kind without a match of its own, here geolocation, must arrive as Other.
  const Case cases[] = {
      {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, PermissionKind::Microphone, true,
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {COREWEBVIEW2_PERMISSION_KIND_CAMERA, PermissionKind::Camera, false,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, PermissionKind::Other, false,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
  };
  for (const auto& c : cases) {
    auto args = make_com<FakePermissionArgs>();
    args->uri = L"https://app.example/room";
    args->kind = c.kind;
    permission_requested(events, args.Get());
    ASSERT_TRUE(settle);
    EXPECT_EQ(args->deferral->completed, 0);
    // The state is still unset, not merely the default: the handler has written nothing yet.
    EXPECT_FALSE(args->state);
    settle(c.allow);
    EXPECT_EQ(args->state, c.state);
    // The fake starts with TRUE, so FALSE shows that the handler turned saving off.
    EXPECT_FALSE(args->saves_in_profile) << "an answer holds for this run only";
    EXPECT_EQ(args->deferral->completed, 1);
    // WebView2 asks for one kind at a time, so the list has a single entry.
    EXPECT_EQ(asked.back().kinds, std::vector<PermissionKind>{c.expected});
    EXPECT_EQ(asked.back().url, "https://app.example/room");
  }
}

// Each kind of COREWEBVIEW2_PROCESS_FAILED_KIND goes its own way: a renderer
// that exited to the reload rule, an unresponsive one (raised again and again
// while it lasts) to the wait, a browser that ended to a new engine; other
// processes the engine brings back itself.
TEST(WebView2Events, EachKindOfProcessFailureIsReportedAsWhatItIs) {
  std::vector<std::string> seen;
  EngineEvents events;
  events.renderer_gone = [&](const std::string& what) { seen.push_back("gone: " + what); };
  events.renderer_unresponsive = [&] { seen.push_back("unresponsive"); };
  events.browser_gone = [&] { seen.push_back("browser gone"); };
  // Six failures go in and four reports come out: the repeated unresponsive one is told twice,
  // while the frame renderer and the GPU process are passed over in silence.
  for (auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}) {
    process_failed(events, make_com<FakeProcessFailedArgs>(kind).Get());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"unresponsive", "unresponsive",
                                            "gone: the renderer process exited", "browser gone"}));
}

// Builds a menu from names, "-" standing for a separator; names_of turns it back the same way, so
// a case can be compared as a plain list.
ComPtr<FakeMenuArgs> menu_of(const std::vector<std::wstring>& names) {
  auto args = make_com<FakeMenuArgs>();
  for (const auto& name : names) {
    args->items->items.push_back(
        make_com<FakeMenuItem>(name, name == L"-" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                                  : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND));
  }
  return args;
}

std::vector<std::wstring> names_of(const FakeMenuArgs& args) {
  std::vector<std::wstring> names;
  for (const auto& item : args.items->items) {
    // Goes by the kind rather than the name, so that every separator reads as "-".
    names.push_back(item->kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR ? L"-"
                                                                                : item->name);
  }
  return names;
}

TEST(WebView2Events, TheContextMenuKeepsOnlyItsEditingAndCopyEntries) {
  struct Case {
    const char* name;
    std::vector<std::wstring> given;
    std::vector<std::wstring> kept;
  };
  // Separators stay just where they part two kept groups. The text field goes from thirteen
  // entries to nine: emoji and the separator after it go at the front, inspectElement and the
  // separator before it at the end, and the two separators in between remain. The page keeps
  // nothing, so its separators go as well.
  const std::vector<Case> cases = {
      {"the page",
       {L"back", L"forward", L"reload", L"-", L"saveAs", L"print", L"-", L"inspectElement"},
       {}},
      {"selected text", {L"copy", L"-", L"createQrCode", L"-", L"inspectElement"}, {L"copy"}},
      {"a text field",
       {L"emoji", L"-", L"undo", L"redo", L"-", L"cut", L"copy", L"paste", L"pasteAsPlainText",
        L"-", L"selectAll", L"-", L"inspectElement"},
       {L"undo", L"redo", L"-", L"cut", L"copy", L"paste", L"pasteAsPlainText", L"-",
        L"selectAll"}},
      {"a link",
       {L"openLinkInNewWindow", L"saveLinkAs", L"copyLinkToClipboard", L"-", L"reload"},
       {L"copyLinkToClipboard"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = menu_of(c.given);
    // The handler trims the collection in place, so the same arguments are read again afterwards.
    ASSERT_EQ(context_menu_requested(args.Get()), S_OK);
    EXPECT_EQ(names_of(*args.Get()), c.kept);
    EXPECT_FALSE(args->handled) << "the engine still shows its own (trimmed) menu";
  }
}

}  // namespace
}  // namespace platform::win32
