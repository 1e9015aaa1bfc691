#include "platform/win32/webview2_events.hpp"

#include <shlwapi.h>

#include <string_view>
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

// ICoreWebView2NavigationCompletedEventArgs2 (runtimes since 1.0.1185): the
// HTTP status of a navigation that made a request; 0 when unknown.
unsigned http_status_of(ICoreWebView2NavigationCompletedEventArgs* args) {
  ComPtr<ICoreWebView2NavigationCompletedEventArgs> held(args);
  ComPtr<ICoreWebView2NavigationCompletedEventArgs2> newer;
  int status = 0;
  if (FAILED(held.As(&newer)) || !newer || FAILED(newer->get_HttpStatusCode(&status))) return 0;
  return status > 0 ? static_cast<unsigned>(status) : 0;
}

std::string_view web_error_name(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  // In the order of COREWEBVIEW2_WEB_ERROR_STATUS, from UNKNOWN (0).
  static constexpr std::string_view NAMES[] = {"UNKNOWN",
                                               "CERTIFICATE_COMMON_NAME_IS_INCORRECT",
                                               "CERTIFICATE_EXPIRED",
                                               "CLIENT_CERTIFICATE_CONTAINS_ERRORS",
                                               "CERTIFICATE_REVOKED",
                                               "CERTIFICATE_IS_INVALID",
                                               "SERVER_UNREACHABLE",
                                               "TIMEOUT",
                                               "ERROR_HTTP_INVALID_SERVER_RESPONSE",
                                               "CONNECTION_ABORTED",
                                               "CONNECTION_RESET",
                                               "DISCONNECTED",
                                               "CANNOT_CONNECT",
                                               "HOST_NAME_NOT_RESOLVED",
                                               "OPERATION_CANCELED",
                                               "REDIRECT_FAILED",
                                               "UNEXPECTED_ERROR",
                                               "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED",
                                               "VALID_PROXY_AUTHENTICATION_REQUIRED"};
  const auto index = static_cast<size_t>(status);
  return index < std::size(NAMES) ? NAMES[index] : std::string_view("?");
}

bool is_certificate_error(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A failed navigation in the core's terms: a certificate the engine refused,
// an HTTP error status the server answered with, or else no answer at all.
LoadFailure load_failure_of(const std::string& url, COREWEBVIEW2_WEB_ERROR_STATUS status,
                            unsigned http_status) {
  const std::string code = "WebErrorStatus " + std::to_string(static_cast<int>(status)) + " (" +
                           std::string(web_error_name(status)) + ")";
  if (is_certificate_error(status)) return {url, LoadFailureKind::Tls, code, 0};
  if (http_status >= 400)
    return {url, LoadFailureKind::HttpStatus, "HTTP " + std::to_string(http_status), http_status};
  return {url, LoadFailureKind::Network, code, 0};
}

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

// IsSuccess is false for a load that failed (the engine then shows its own
// error page) and for one that was cancelled or superseded; WebErrorStatus
// says which. ("ICoreWebView2NavigationCompletedEventArgs", WebView2 Win32
// reference.)
HRESULT navigation_completed(const EngineEvents& on, const std::string& url,
                             ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  BOOL success = FALSE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  args->get_NavigationId(&id);
  if (FAILED(args->get_IsSuccess(&success))) success = FALSE;
  if (!success) args->get_WebErrorStatus(&status);
  if (!success && status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED &&
      on.navigation_failed) {
    on.navigation_failed(load_failure_of(url, status, http_status_of(args)), id);
  }
  if (on.navigation_completed)
    on.navigation_completed(url, id, success != FALSE, static_cast<int>(status));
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

// COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL: "cancel the request"
// (the default action shows the engine's warning, which offers to go on);
// ALWAYS_ALLOW, which would trust the certificate, is never given.
HRESULT server_certificate_error_detected(
    ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
  return args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
}

// The kinds as COREWEBVIEW2_PROCESS_FAILED_KIND documents them: the browser
// process exited (the web view is closed and must be made anew); the main
// frame's renderer exited (an error page stands in its place, Reload recovers);
// the renderer is unresponsive (raised every few seconds while it lasts, and
// it may recover). Other processes (GPU, utilities, a frame's renderer) are
// brought back by the engine itself.
HRESULT process_failed(const EngineEvents& on, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      if (on.browser_gone) on.browser_gone();
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      if (on.renderer_gone) on.renderer_gone("the renderer process exited");
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      if (on.renderer_unresponsive) on.renderer_unresponsive();
      break;
    default:
      break;
  }
  return S_OK;
}

bool keeps_context_menu_item(std::wstring_view name) {
  // The unlocalized names are the English labels in lower camel case
  // ("CoreWebView2ContextMenuItem.Name"); a few have two spellings across
  // runtime versions, and both are listed.
  constexpr std::wstring_view KEPT[] = {L"cut",
                                        L"copy",
                                        L"paste",
                                        L"pasteAndMatchStyle",
                                        L"pasteAsPlainText",
                                        L"selectAll",
                                        L"undo",
                                        L"redo",
                                        L"copyLink",
                                        L"copyLinkToClipboard",
                                        L"copyImage",
                                        L"copyImageLocation"};
  for (const auto kept : KEPT) {
    if (name == kept) return true;
  }
  return false;
}

// The default menu, less what browses, prints, saves or inspects: only what
// edits or copies stays, and the separators between what is left.
HRESULT context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  ComPtr<ICoreWebView2ContextMenuItemCollection> items;
  if (FAILED(args->get_MenuItems(&items)) || !items) return S_OK;
  UINT32 count = 0;
  if (FAILED(items->get_Count(&count))) return S_OK;
  // From the end, so that the indexes still to visit stay where they are;
  // `after_kept` tells whether an entry that stays follows the current one.
  bool after_kept = false;
  for (UINT32 index = count; index-- > 0;) {
    ComPtr<ICoreWebView2ContextMenuItem> item;
    if (FAILED(items->GetValueAtIndex(index, &item)) || !item) continue;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    item->get_Kind(&kind);
    bool keep = false;
    if (kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
      keep = after_kept;
      after_kept = false;
    } else {
      LPWSTR name = nullptr;
      if (SUCCEEDED(item->get_Name(&name)) && name) {
        keep = keeps_context_menu_item(name);
        ::CoTaskMemFree(name);
      }
      if (keep) after_kept = true;
    }
    if (!keep) items->RemoveValueAtIndex(index);
  }
  // A separator left first has nothing above it.
  ComPtr<ICoreWebView2ContextMenuItem> first;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  if (SUCCEEDED(items->GetValueAtIndex(0, &first)) && first && SUCCEEDED(first->get_Kind(&kind)) &&
      kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
    items->RemoveValueAtIndex(0);
  }
  return S_OK;
}

}  // namespace platform::win32
