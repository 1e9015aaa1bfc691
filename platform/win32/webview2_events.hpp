// What the WebView2 engine does with each event of the web view: reads what
// the engine says, hands it to the window's EngineEvents, and carries the
// answer back (cancel, handled, permission state, response). Apart from the
// engine so that tests can raise the events with argument objects of their own.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/engine.hpp"
#include "platform/win32/webview2_sdk.hpp"

#include <wrl/client.h>

namespace platform::win32 {

// A string an engine getter allocated, as UTF-8; the allocation is freed.
std::string take(LPWSTR text);
// The web view's current top-level document ("" when it has none).
std::string source_of(ICoreWebView2* view);

// A navigation that failed with `status` (and `http_status`, 0 when unknown).
LoadFailure load_failure_of(const std::string& url, COREWEBVIEW2_WEB_ERROR_STATUS status,
                            unsigned http_status);

HRESULT navigation_starting(const EngineEvents& on, ICoreWebView2NavigationStartingEventArgs* args);
// `url`: the web view's document at the event.
HRESULT content_loading(const EngineEvents& on, const std::string& url,
                        ICoreWebView2ContentLoadingEventArgs* args);
HRESULT navigation_completed(const EngineEvents& on, const std::string& url,
                             ICoreWebView2NavigationCompletedEventArgs* args);
HRESULT new_window_requested(const EngineEvents& on,
                             ICoreWebView2NewWindowRequestedEventArgs* args);
HRESULT permission_requested(const EngineEvents& on,
                             ICoreWebView2PermissionRequestedEventArgs* args);
// `document_url`: the web view's document when the request came.
HRESULT bridge_requested(const EngineEvents& on,
                         const Microsoft::WRL::ComPtr<ICoreWebView2Environment>& env,
                         const std::string& document_url,
                         ICoreWebView2WebResourceRequestedEventArgs* args);
// Cancels the request: the navigation then fails with its certificate status.
HRESULT server_certificate_error_detected(
    ICoreWebView2ServerCertificateErrorDetectedEventArgs* args);
HRESULT process_failed(const EngineEvents& on, ICoreWebView2ProcessFailedEventArgs* args);
// Whether an entry of the engine's default context menu stays, by its name.
bool keeps_context_menu_item(std::wstring_view name);
HRESULT context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args);

}  // namespace platform::win32
