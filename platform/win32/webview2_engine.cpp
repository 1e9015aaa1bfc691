#include "platform/win32/webview2_engine.hpp"

#include <shlwapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/command.hpp"
#include "platform/win32/com_object.hpp"
#include "platform/win32/webview2_options.hpp"
#include "platform/win32/webview2_sdk.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// What CreateCoreWebView2Environment* answers when no WebView2 Runtime is
// installed (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).
constexpr HRESULT RUNTIME_NOT_FOUND = static_cast<HRESULT>(0x80070002L);

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// A string an engine getter allocated, as UTF-8; the allocation is freed.
std::string take(LPWSTR text) {
  if (!text) return {};
  std::string utf8 = to_utf8(text);
  ::CoTaskMemFree(text);
  return utf8;
}

std::string source_of(ICoreWebView2* view) {
  LPWSTR source = nullptr;
  if (!view || FAILED(view->get_Source(&source))) return {};
  return take(source);
}

// The request body; one byte more than the bridge accepts is enough to refuse it.
std::string read_stream(IStream* stream) {
  std::string body;
  if (!stream) return body;
  std::vector<char> chunk(64 * 1024);
  while (body.size() <= MAX_INVOKE_BODY) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got);
    if (FAILED(hr) || got == 0) break;
    body.append(chunk.data(), got);
    if (hr == S_FALSE) break;
  }
  return body;
}

PermissionKind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return PermissionKind::Microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return PermissionKind::Camera;
    default:
      return PermissionKind::Other;
  }
}

std::wstring header_lines(const EngineResponse& response) {
  std::string lines;
  for (const auto& [name, value] : response.headers) lines += name + ": " + value + "\r\n";
  return to_wide(lines);
}

// Asked for the first request and again for each redirect.
HRESULT navigation_starting(const EngineEvents& on,
                            ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  BOOL redirect = FALSE;
  BOOL user = FALSE;
  args->get_Uri(&uri);
  args->get_IsRedirected(&redirect);
  args->get_IsUserInitiated(&user);
  const NavigationRequest request{take(uri), redirect != FALSE, user != FALSE};
  if (on.navigation_starting && !on.navigation_starting(request)) args->put_Cancel(TRUE);
  return S_OK;
}

// Handled without a new web view: the engine opens no window.
HRESULT new_window_requested(const EngineEvents& on,
                             ICoreWebView2NewWindowRequestedEventArgs* args) {
  args->put_Handled(TRUE);
  LPWSTR uri = nullptr;
  BOOL user = FALSE;
  args->get_Uri(&uri);
  args->get_IsUserInitiated(&user);
  if (on.new_window) on.new_window({take(uri), user != FALSE});
  return S_OK;
}

// Settled later (the core may ask the user): the deferral keeps the request open.
HRESULT permission_requested(const EngineEvents& on,
                             ICoreWebView2PermissionRequestedEventArgs* args) {
  LPWSTR uri = nullptr;
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  args->get_Uri(&uri);
  args->get_PermissionKind(&kind);
  EnginePermission request{take(uri), {permission_kind(kind)}};
  ComPtr<ICoreWebView2Deferral> deferral;
  args->GetDeferral(&deferral);
  ComPtr<ICoreWebView2PermissionRequestedEventArgs> held(args);
  auto settle = [held, deferral](bool allow) {
    held->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                          : COREWEBVIEW2_PERMISSION_STATE_DENY);
    if (deferral) deferral->Complete();
  };
  if (on.permission) {
    on.permission(request, settle);
  } else {
    settle(false);
  }
  return S_OK;
}

// What the engine knows of a bridge request; the page wrote none of the
// Origin header or the document's address.
EngineRequest bridge_request_of(ICoreWebView2* sender, ICoreWebView2WebResourceRequest* request) {
  EngineRequest call;
  LPWSTR text = nullptr;
  if (SUCCEEDED(request->get_Uri(&text))) call.url = take(text);
  text = nullptr;
  if (SUCCEEDED(request->get_Method(&text))) call.method = take(text);
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  BOOL has_origin = FALSE;
  if (SUCCEEDED(request->get_Headers(&headers)) && headers &&
      SUCCEEDED(headers->Contains(L"Origin", &has_origin)) && has_origin) {
    text = nullptr;
    if (SUCCEEDED(headers->GetHeader(L"Origin", &text))) call.origin_header = take(text);
  }
  ComPtr<IStream> content;
  if (SUCCEEDED(request->get_Content(&content))) call.body = read_stream(content.Get());
  call.document_url = source_of(sender);
  return call;
}

// Answered later (from the task pool, through the UI queue) under a deferral;
// the body travels as the bytes of a memory stream.
HRESULT bridge_requested(const EngineEvents& on, const ComPtr<ICoreWebView2Environment>& env,
                         ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request) return S_OK;
  EngineRequest call = bridge_request_of(sender, request.Get());
  ComPtr<ICoreWebView2Deferral> deferral;
  args->GetDeferral(&deferral);
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> held(args);
  auto respond = [held, deferral, env](EngineResponse answer) {
    ComPtr<IStream> body =
        adopt(::SHCreateMemStream(answer.body.data(), static_cast<UINT>(answer.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (env && body &&
        SUCCEEDED(env->CreateWebResourceResponse(body.Get(), static_cast<int>(answer.status),
                                                 to_wide(answer.reason).c_str(),
                                                 header_lines(answer).c_str(), &response))) {
      held->put_Response(response.Get());
    }
    if (deferral) deferral->Complete();
  };
  if (on.bridge_request) {
    on.bridge_request(std::move(call), respond);
  } else {
    respond(EngineResponse{404, "Not Found", {}, {}});
  }
  return S_OK;
}

HRESULT process_failed(const EngineEvents& on, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The web view itself is gone with it; a reload cannot bring it back.
    std::fprintf(stderr,
                 "[platform] the WebView2 browser process ended; the window can show no page "
                 "until the program is started again\n");
    return S_OK;
  }
  const char* what = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ? "crashed"
                     : kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                         ? "stopped responding"
                         : nullptr;
  if (what && on.renderer_gone) on.renderer_gone(what);
  return S_OK;
}

class WebView2Engine final : public Engine {
 public:
  WebView2Engine(ComPtr<ICoreWebView2Environment> environment,
                 ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> view,
                 std::vector<EventRegistrationToken> tokens)
      : environment_(std::move(environment)),
        controller_(std::move(controller)),
        view_(std::move(view)),
        tokens_(std::move(tokens)) {}
  ~WebView2Engine() override { close(); }

  void navigate(const std::string& url) override {
    if (!view_) return;
    if (const HRESULT hr = view_->Navigate(to_wide(url).c_str()); FAILED(hr)) {
      std::fprintf(stderr, "[platform] %s\n",
                   hresult_text("cannot navigate to " + url, hr).c_str());
    }
  }
  void reload() override {
    if (view_) view_->Reload();
  }
  void set_bounds(const RECT& bounds) override {
    if (controller_) controller_->put_Bounds(bounds);
  }
  void parent_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }
  void take_focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  void close() override {
    if (!controller_) return;
    // Handlers hold the window's events; removing them first keeps any late
    // event from reaching a window that is going.
    view_->remove_NavigationStarting(tokens_[0]);
    view_->remove_ContentLoading(tokens_[1]);
    view_->remove_NavigationCompleted(tokens_[2]);
    view_->remove_NewWindowRequested(tokens_[3]);
    view_->remove_PermissionRequested(tokens_[4]);
    view_->remove_WebResourceRequested(tokens_[5]);
    view_->remove_ProcessFailed(tokens_[6]);
    controller_->Close();
    controller_.Reset();
    view_.Reset();
    environment_.Reset();
  }

 private:
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::vector<EventRegistrationToken> tokens_;
};

// One engine being made: environment, then controller, then the document
// scripts one after the other; only then is the engine handed over, so that
// the first navigation starts with every script in place.
struct Creation : std::enable_shared_from_this<Creation> {
  HWND parent = nullptr;
  EngineSettings settings;
  std::shared_ptr<EngineEvents> events;
  EngineReady ready;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::vector<EventRegistrationToken> tokens;
  bool done = false;

  void fail(const std::string& what, HRESULT hr) {
    if (done) return;
    done = true;
    auto finish = std::move(ready);
    finish(std::unexpected(EngineFailure{hresult_text(what, hr), hr == RUNTIME_NOT_FOUND}));
  }

  void start();
  HRESULT environment_made(HRESULT hr, ICoreWebView2Environment* made);
  HRESULT controller_made(HRESULT hr, ICoreWebView2Controller* made);
  HRESULT subscribe();
  void add_script(size_t index);
  void finish();
};

ComPtr<ICoreWebView2EnvironmentOptions> options_for(const EngineSettings& settings) {
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes;
  if (!settings.bridge_scheme.empty()) {
    std::vector<std::wstring> origins;
    for (const auto& origin : settings.bridge_caller_origins) origins.push_back(to_wide(origin));
    schemes.push_back(
        make_com<SchemeRegistration>(to_wide(settings.bridge_scheme), std::move(origins)));
  }
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  make_com<EnvironmentOptions>(std::move(schemes)).As(&options);
  return options;
}

void Creation::start() {
  // Beside the executable; a missing loader is reported like a missing runtime
  // would be, with its own text.
  HMODULE loader = ::LoadLibraryW(L"WebView2Loader.dll");
  if (!loader) {
    const DWORD error = ::GetLastError();
    return fail("cannot load WebView2Loader.dll", HRESULT_FROM_WIN32(error));
  }
  auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
      ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create)
    return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions",
                HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  auto self = shared_from_this();
  auto handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [self](HRESULT hr, ICoreWebView2Environment* made) {
        return self->environment_made(hr, made);
      });
  const HRESULT hr =
      create(nullptr, settings.user_data_dir.empty() ? nullptr : settings.user_data_dir.c_str(),
             options_for(settings).Get(), handler.Get());
  // Without a runtime the call fails at once and the handler never runs.
  if (FAILED(hr)) fail("the WebView2 environment cannot be created", hr);
}

HRESULT Creation::environment_made(HRESULT hr, ICoreWebView2Environment* made) {
  if (FAILED(hr) || !made) {
    fail("the WebView2 environment cannot be created", FAILED(hr) ? hr : E_FAIL);
    return S_OK;
  }
  environment = made;
  if (!::IsWindow(parent)) {
    fail("the window went before its web view was ready", E_ABORT);
    return S_OK;
  }
  auto self = shared_from_this();
  const HRESULT started = environment->CreateCoreWebView2Controller(
      parent, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  [self](HRESULT result, ICoreWebView2Controller* made_controller) {
                    return self->controller_made(result, made_controller);
                  })
                  .Get());
  if (FAILED(started)) fail("the WebView2 controller cannot be created", started);
  return S_OK;
}

HRESULT Creation::controller_made(HRESULT hr, ICoreWebView2Controller* made) {
  if (FAILED(hr) || !made) {
    fail("the WebView2 controller cannot be created", FAILED(hr) ? hr : E_FAIL);
    return S_OK;
  }
  controller = made;
  if (const HRESULT got = controller->get_CoreWebView2(&view); FAILED(got) || !view) {
    fail("the WebView2 controller has no web view", FAILED(got) ? got : E_FAIL);
    return S_OK;
  }
  if (const HRESULT subscribed = subscribe(); FAILED(subscribed)) {
    fail("cannot listen to the web view's events", subscribed);
    return S_OK;
  }
  add_script(0);
  return S_OK;
}

HRESULT Creation::subscribe() {
  auto on = events;
  auto env = environment;
  tokens.assign(7, EventRegistrationToken{});
  const HRESULT results[] = {
      view->add_NavigationStarting(
          callback<ICoreWebView2NavigationStartingEventHandler>(
              [on](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                return navigation_starting(*on, args);
              })
              .Get(),
          &tokens[0]),
      view->add_ContentLoading(
          callback<ICoreWebView2ContentLoadingEventHandler>(
              [on](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) {
                if (on->content_loading) on->content_loading(source_of(sender));
                return S_OK;
              })
              .Get(),
          &tokens[1]),
      view->add_NavigationCompleted(
          callback<ICoreWebView2NavigationCompletedEventHandler>(
              [on](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs*) {
                if (on->navigation_completed) on->navigation_completed(source_of(sender));
                return S_OK;
              })
              .Get(),
          &tokens[2]),
      view->add_NewWindowRequested(
          callback<ICoreWebView2NewWindowRequestedEventHandler>(
              [on](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                return new_window_requested(*on, args);
              })
              .Get(),
          &tokens[3]),
      view->add_PermissionRequested(
          callback<ICoreWebView2PermissionRequestedEventHandler>(
              [on](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                return permission_requested(*on, args);
              })
              .Get(),
          &tokens[4]),
      view->add_WebResourceRequested(
          callback<ICoreWebView2WebResourceRequestedEventHandler>(
              [on, env](ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) {
                return bridge_requested(*on, env, sender, args);
              })
              .Get(),
          &tokens[5]),
      view->add_ProcessFailed(callback<ICoreWebView2ProcessFailedEventHandler>(
                                  [on](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                    return process_failed(*on, args);
                                  })
                                  .Get(),
                              &tokens[6]),
  };
  for (const HRESULT hr : results) {
    if (FAILED(hr)) return hr;
  }
  const std::wstring filter = to_wide(settings.bridge_scheme) + L":*";
  return view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

void Creation::add_script(size_t index) {
  if (index >= settings.document_scripts.size()) return finish();
  auto self = shared_from_this();
  const HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(
      to_wide(settings.document_scripts[index]).c_str(),
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([self, index](
                                                                                     HRESULT result,
                                                                                     LPCWSTR) {
        if (FAILED(result)) {
          self->fail("cannot add a document script", result);
        } else {
          self->add_script(index + 1);
        }
        return S_OK;
      }).Get());
  if (FAILED(hr)) fail("cannot add a document script", hr);
}

void Creation::finish() {
  if (done) return;
  done = true;
  auto engine = std::make_unique<WebView2Engine>(std::move(environment), std::move(controller),
                                                 std::move(view), std::move(tokens));
  auto hand_over = std::move(ready);
  hand_over(std::move(engine));
}

}  // namespace

EngineFactory webview2_engine_factory() {
  return [](HWND parent, const EngineSettings& settings, std::shared_ptr<EngineEvents> events,
            EngineReady ready) {
    auto creation = std::make_shared<Creation>();
    creation->parent = parent;
    creation->settings = settings;
    creation->events = std::move(events);
    creation->ready = std::move(ready);
    creation->start();
  };
}

}  // namespace platform::win32
