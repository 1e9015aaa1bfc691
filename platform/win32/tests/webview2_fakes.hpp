// Argument objects of WebView2's events, played by the test: what the engine
// would pass to a handler, and what the handler answers in them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/com_object.hpp"
#include "platform/win32/webview2_options.hpp"
#include "platform/win32/webview2_sdk.hpp"

namespace platform::win32::testing {

using Microsoft::WRL::ComPtr;

// Implements WebView2's event arguments, requests, responses, environment and menus as small COM
// objects whose state lies in public fields. A test fills the fields and passes the object to a
// handler as its interface; the handler reads through the getters and answers through the setters,
// and the test then looks at the fields. Strings go out as copies made by copy_out and objects
// with a reference added, so the handler owns and releases them as it would the real ones. Many
// members the tests have no use for return E_NOTIMPL, and some calls also check their thread.
inline HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  *out = co_task_copy(text);
  return S_OK;
}

// WebView2's objects belong to the UI thread that made them: a call from any
// other thread is a fault of the caller, and fails the test.
class UiThreadOnly {
 public:
  void on_ui_thread(const char* call) const {
    // ADD_FAILURE marks the test as failed without stopping it, so the call still completes and
    // returns normally.
    if (::GetCurrentThreadId() != thread_) ADD_FAILURE() << call << " called off the UI thread";
  }

 private:
  // Taken when the object is constructed, so a test must make its fakes on the thread that plays
  // the UI thread.
  DWORD thread_ = ::GetCurrentThreadId();
};

// Counts the completions instead of keeping a flag, so that completing twice would show as 2.
class FakeDeferral final : public ComObject<ICoreWebView2Deferral>, UiThreadOnly {
 public:
  HRESULT STDMETHODCALLTYPE Complete() override {
    on_ui_thread("ICoreWebView2Deferral::Complete");
    ++completed;
    return S_OK;
  }
  int completed = 0;
};

class FakeRequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders> {
 public:
  // Looked up by exact spelling, case included: a test must store a header under the very name the
  // handler asks for.
  std::map<std::wstring, std::wstring> values;
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    auto it = values.find(name);
    // A missing header is an error, and the output is left unwritten, so a handler may read the
    // value only after success.
    if (it == values.end()) return E_INVALIDARG;
    return copy_out(it->second, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR,
                                       ICoreWebView2HttpHeadersCollectionIterator**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    *contains = values.contains(name) ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override {
    return E_NOTIMPL;
  }
};

class FakeRequest final : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  std::wstring uri;
  // Tests that do not set a method send POST.
  std::wstring method = L"POST";
  ComPtr<FakeRequestHeaders> headers = make_com<FakeRequestHeaders>();
  // Left null for a request without a body. Every caller of get_Content gets this same stream, so
  // a second reader goes on from where the first one stopped.
  ComPtr<IStream> content;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri, out); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return copy_out(method, out); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    *out = content.Get();
    // The caller releases what it receives, so each pointer handed out needs its own reference.
    // Null goes out with S_OK, meaning that there is no body.
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  // Needs no null check as get_Content does, because headers is filled when the request is made.
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
    *out = headers.Get();
    (*out)->AddRef();
    return S_OK;
  }
};

// Made by FakeEnvironment::CreateWebResourceResponse; the tests read its fields to see what the
// handler answered.
class FakeResponse final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  ComPtr<IStream> content;
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    *out = content.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override {
    // Assigning to the ComPtr takes a reference to the new stream and releases the old one.
    content = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    *out = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override {
    status = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return copy_out(reason, out); }
  // The text is copied straight into the string, so value must not be null.
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override {
    reason = value;
    return S_OK;
  }
};

// Plays one part of an environment, the making of responses, which is what the bridge handler
// needs it for.
class FakeEnvironment final : public ComObject<ICoreWebView2Environment>, UiThreadOnly {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    // A response built on the thread that computed the answer would fail the test: the work has to
    // be back on the UI thread by here.
    on_ui_thread("ICoreWebView2Environment::CreateWebResourceResponse");
    // The new object's single reference passes to the caller through Detach, with no AddRef.
    auto response = make_com<FakeResponse>();
    response->content = content;
    response->status = status;
    // A wstring cannot be built from a null pointer, so null becomes empty text.
    response->reason = reason ? reason : L"";
    response->headers = headers ? headers : L"";
    *out = response.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
};

class FakeResourceArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs>,
                               UiThreadOnly {
 public:
  ComPtr<FakeRequest> request = make_com<FakeRequest>();
  // Null until the handler answers, which is how a test sees that no answer has been given yet.
  ComPtr<ICoreWebView2WebResourceResponse> response;
  // GetDeferral hands out this same object each time, so the test can watch its count from
  // outside.
  ComPtr<FakeDeferral> deferral = make_com<FakeDeferral>();
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    *out = request.Get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    *out = response.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  // Keeps a reference of its own, so the response lives on after the handler has released it.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    on_ui_thread("put_Response");
    response = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    *out = deferral.Get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
    return S_OK;
  }
};

class FakeNavigationArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs>,
                                 UiThreadOnly {
 public:
  std::wstring uri;
  BOOL user = FALSE;
  BOOL redirect = FALSE;
  // Starts FALSE, so an untouched value means the navigation may go on.
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = user;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
    *out = redirect;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    on_ui_thread("put_Cancel");
    cancel = value;
    return S_OK;
  }
  // Every navigation has the id 1 here; tests that tell navigations apart use the loading and
  // completed arguments, which take an id.
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = 1;
    return S_OK;
  }
};

class FakeNewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  std::wstring uri;
  BOOL user = FALSE;
  BOOL handled = FALSE;
  // Set by any call to put_NewWindow, even one with null, so it shows whether the handler tried to
  // supply a window at all.
  bool new_window_given = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri, out); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    new_window_given = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = user;
    return S_OK;
  }
  // Refused, so a handler cannot put off its answer to a new window.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return E_NOTIMPL;
  }
};

// The newest arguments the SDK knows, so that the handler can tell the engine
// not to keep the answer in the profile.
class FakePermissionArgs final : public ComObject<ICoreWebView2PermissionRequestedEventArgs3>,
                                 UiThreadOnly {
 public:
  // Starts TRUE, so that a test can see the handler turn it off.
  BOOL saves_in_profile = TRUE;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* out) override {
    *out = saves_in_profile;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) override {
    saves_in_profile = value;
    return S_OK;
  }
  std::wstring uri;
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_MICROPHONE;
  // Empty until put_State is called, which tells "not answered yet" from an answer of DEFAULT.
  std::optional<COREWEBVIEW2_PERMISSION_STATE> state;
  ComPtr<FakeDeferral> deferral = make_com<FakeDeferral>();
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri, out); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    *out = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
  // A reader going through the interface sees DEFAULT while nothing is set; the difference shows
  // only in the field.
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override {
    *out = state.value_or(COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    // Permission answers come late, so the thread is checked here and again when the deferral
    // completes.
    on_ui_thread("put_State");
    state = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    *out = deferral.Get();
    (*out)->AddRef();
    return S_OK;
  }
};

}  // namespace platform::win32::testing

namespace platform::win32::testing {

class FakeProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  // There is no default kind: each test has to name the process failure it plays.
  explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND failed) : kind(failed) {}
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind;
    return S_OK;
  }
};

}  // namespace platform::win32::testing

namespace platform::win32::testing {

class FakeContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
 public:
  // The id is required because the tests match a document to its navigation by it; the error page
  // flag is wanted only for a failed load.
  explicit FakeContentLoadingArgs(UINT64 navigation, BOOL error_page = FALSE)
      : id(navigation), is_error_page(error_page) {}
  UINT64 id;
  BOOL is_error_page;
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
    *out = is_error_page;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = id;
    return S_OK;
  }
};

// A navigation's end: IsSuccess false with the WebErrorStatus of a load that
// failed (the engine shows its error page then) or was cancelled.
class FakeCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  // With the id alone this is a successful load of status UNKNOWN. Success and status are
  // independent fields, so a test that plays a failure passes both.
  explicit FakeCompletedArgs(
      UINT64 navigation, BOOL succeeded = TRUE,
      COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN)
      : id(navigation), success(succeeded), status(error) {}
  UINT64 id;
  BOOL success;
  COREWEBVIEW2_WEB_ERROR_STATUS status;
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    *out = success;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    *out = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = id;
    return S_OK;
  }
};

}  // namespace platform::win32::testing

namespace platform::win32::testing {

// An entry of the engine's default context menu, by its unlocalized name.
class FakeMenuItem final : public ComObject<ICoreWebView2ContextMenuItem> {
 public:
  // Takes the name by value and moves it in, so callers may pass a literal or a string they keep.
  FakeMenuItem(std::wstring item_name, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND item_kind)
      : name(std::move(item_name)), kind(item_kind) {}
  std::wstring name;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind;
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return copy_out(name, out); }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* out) override { return copy_out(name, out); }
  HRESULT STDMETHODCALLTYPE get_CommandId(INT32* out) override {
    *out = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR* out) override {
    // No shortcut is given as an empty string rather than null, so the caller still gets text it
    // can read and free.
    return copy_out(L"", out);
  }
  HRESULT STDMETHODCALLTYPE get_Icon(IStream** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) override {
    *out = kind;
    return S_OK;
  }
  // Accepted and forgotten: get_IsEnabled goes on answering TRUE.
  HRESULT STDMETHODCALLTYPE put_IsEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsChecked(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
  // Success with null means an entry without a submenu.
  HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler*,
                                                   EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_CustomItemSelected(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
};

class FakeMenuItems final : public ComObject<ICoreWebView2ContextMenuItemCollection> {
 public:
  // Held in the order of the menu; the index of the interface is the index here.
  std::vector<ComPtr<FakeMenuItem>> items;
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
    *out = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                            ICoreWebView2ContextMenuItem** out) override {
    *out = nullptr;
    // The output was set to null first, so a caller that goes past the end is left with null and
    // not with a stale pointer.
    if (index >= items.size()) return E_INVALIDARG;
    *out = items[index].Get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (index >= items.size()) return E_INVALIDARG;
    // Later entries move down by one and the count shrinks at once. After index 1 of {copy, -,
    // reload} is removed, reload is at 1, so a loop that removes must either stay at that index or
    // walk from the end.
    items.erase(items.begin() + index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32, ICoreWebView2ContextMenuItem*) override {
    return E_NOTIMPL;
  }
};

class FakeMenuArgs final : public ComObject<ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  ComPtr<FakeMenuItems> items = make_com<FakeMenuItems>();
  // Hands out the live collection, not a copy: what the handler removes is gone from the items the
  // test reads afterwards.
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
    *out = items.Get();
    (*out)->AddRef();
    return S_OK;
  }
  // No target can be had, so the handler has to judge by the entries alone.
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Location(POINT* out) override {
    *out = POINT{};
    return S_OK;
  }
  // A choice is accepted but not kept; get_SelectedCommandId answers -1, no command, whatever was
  // put.
  HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32* out) override {
    *out = -1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled;
    return S_OK;
  }
  // Refused, so the menu has to be trimmed before the handler returns.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  // Stays FALSE when the handler leaves the showing of the menu to the engine.
  BOOL handled = FALSE;
};

}  // namespace platform::win32::testing
