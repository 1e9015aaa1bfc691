#include "platform/win32/webview2_events.hpp"

#include <shlwapi.h>

#include <cstdio>
#include <vector>

#include "platform/core/command.hpp"
#include "platform/win32/com_object.hpp"
#include "platform/win32/wide.hpp"

namespace platform::win32 {

using Microsoft::WRL::ComPtr;

namespace {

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

// What the engine knows of a bridge request; the page wrote none of the
// Origin header or the document's address.
EngineRequest bridge_request_of(ICoreWebView2WebResourceRequest* request,
                                const std::string& document_url) {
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
  call.document_url = document_url;
  return call;
}

}  // namespace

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

HRESULT content_loading(const EngineEvents& on, const std::string& url,
                        ICoreWebView2ContentLoadingEventArgs* args) {
  UINT64 id = 0;
  args->get_NavigationId(&id);
  if (on.content_loading) on.content_loading(url, id);
  return S_OK;
}

HRESULT navigation_completed(const EngineEvents& on, const std::string& url,
                             ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  args->get_NavigationId(&id);
  if (on.navigation_completed) on.navigation_completed(url, id);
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
    // The answer is for this run only: stored in the profile it would hold in
    // every later run too, and the engine would not even ask again.
    ComPtr<ICoreWebView2PermissionRequestedEventArgs3> only_now;
    if (SUCCEEDED(held.As(&only_now))) only_now->put_SavesInProfile(FALSE);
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

// Answered later (from the task pool, through the UI queue) under a deferral;
// the body travels as the bytes of a memory stream.
HRESULT bridge_requested(const EngineEvents& on, const ComPtr<ICoreWebView2Environment>& env,
                         const std::string& document_url,
                         ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request) return S_OK;
  EngineRequest call = bridge_request_of(request.Get(), document_url);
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

}  // namespace platform::win32
