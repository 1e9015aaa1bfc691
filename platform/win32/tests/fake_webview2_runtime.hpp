// The WebView2 Runtime and its loader as the engine meets them, played by the
// test: the loader's exports (GetAvailableCoreWebView2BrowserVersionString,
// CompareBrowserVersions, CreateCoreWebView2EnvironmentWithOptions), the
// environment, the controller, the web view and its settings.
//
// What the fakes follow from the WebView2 Win32 reference:
// - creation completes asynchronously: the completion handlers run later, on
//   the UI thread, from its message loop (here: `run_pending`);
// - without a runtime the loader answers 0x80070002 at once and runs no handler;
// - every object belongs to the UI thread: a call from another is recorded in
//   `off_thread` and fails the test;
// - an event handler stays registered until remove_X gets its own token;
// - a closed controller's web view does nothing more;
// - ICoreWebView2Environment5 (BrowserProcessExited) and ICoreWebView2_11
//   (ContextMenuRequested) may be missing from an older runtime.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/com_object.hpp"
#include "platform/win32/tests/support/fake_com_object.hpp"
#include "platform/win32/tests/webview2_stubs.hpp"
#include "platform/win32/webview2_engine.hpp"
#include "platform/win32/webview2_options.hpp"
#include "platform/win32/wide.hpp"

namespace platform::win32::testing {

using Microsoft::WRL::ComPtr;

// The HRESULT form of the Win32 error "file not found". The cast makes it negative, which is what
// FAILED tests for.
constexpr HRESULT NOT_INSTALLED = static_cast<HRESULT>(0x80070002L);

// The state all the fakes below share. They keep almost nothing themselves but write to this one
// object through the global `runtime`, so a test sets it up before the engine starts and reads the
// calls and settings from it afterwards.
struct FakeRuntime {
  DWORD ui_thread = ::GetCurrentThreadId();
  std::vector<std::string> calls;
  std::vector<std::string> off_thread;
  // What the runtime is.
  bool loader_present = true;
  // An empty value plays a machine without the runtime: the version query and the creation of the
  // environment both refuse at once.
  std::optional<std::wstring> installed = L"131.0.2903.70";
  bool has_environment5 = true;
  // Step -> the failure it meets ("environment", "controller", "script" fail
  // in their completion; the others in the call itself).
  std::map<std::string, HRESULT> failures;
  // Completions waiting for the UI thread's loop.
  std::deque<std::function<void()>> pending;
  // Registered handlers: token -> event.
  std::map<INT64, std::string> handlers;
  // Tokens count up and are not used again, so a token kept past its removal cannot match a newer
  // handler. Starting above zero keeps a token that was left at zero from matching either.
  INT64 next_token = 100;
  // Back at zero once the engine has let go of everything; a higher count points to a reference
  // still held.
  int alive = 0;  // fake objects not yet destroyed
  // Settings as the engine left them.
  std::optional<BOOL> dev_tools, browser_keys, context_menus;
  // What the test raises.
  ComPtr<ICoreWebView2ProcessFailedEventHandler> process_failed;
  // This and its neighbours are owning pointers: what they hold stays alive until they are reset
  // or the runtime goes, which counts when a test looks at `alive`.
  ComPtr<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited;
  ComPtr<ICoreWebView2> view;

  void record(std::string call) {
    // The call is noted here and in `calls` as well, so a call from the wrong thread still shows
    // its place in the order.
    if (::GetCurrentThreadId() != ui_thread) off_thread.push_back(call);
    calls.push_back(std::move(call));
  }
  // A step without an entry succeeds. With failures["add_ProcessFailed"] set to E_FAIL, for
  // example, that one registration fails and the others go through.
  HRESULT failure(const std::string& step) const {
    auto it = failures.find(step);
    return it == failures.end() ? S_OK : it->second;
  }
  void run_pending() {
    while (!pending.empty()) {
      // Taken out of the queue before it runs, because a completion may queue the next one. The
      // loop picks that up too: one call can go from the environment to the controller and on to
      // the scripts.
      auto next = std::move(pending.front());
      pending.pop_front();
      next();
    }
  }
  // The attempt is recorded even if it then fails. On failure the token is left as it was and no
  // handler is registered.
  HRESULT add(const std::string& event, EventRegistrationToken* token) {
    record("add_" + event);
    if (const HRESULT hr = failure("add_" + event); FAILED(hr)) return hr;
    token->value = next_token++;
    handlers[token->value] = event;
    return S_OK;
  }
  HRESULT remove(const std::string& event, EventRegistrationToken token) {
    auto it = handlers.find(token.value);
    // The token must belong to this very event. If the token of ContentLoading is passed to
    // remove_ProcessFailed, the log says "remove_ProcessFailed with a token of ContentLoading",
    // and the ContentLoading handler stays registered.
    if (it == handlers.end() || it->second != event) {
      record("remove_" + event + " with a token of " +
             (it == handlers.end() ? std::string("nothing") : it->second));
      return E_INVALIDARG;
    }
    handlers.erase(it);
    record("remove_" + event);
    return S_OK;
  }
  WebView2Loader loader();
};

// The runtime the loader's exports reach; one test at a time.
inline FakeRuntime* runtime = nullptr;

// A fake of the runtime's, counted in `alive` while it lives.
template <class Interface>
class FakeCom : public FakeComObject<Interface> {
 public:
  // Both constructor and destructor reach through `runtime`, so it must be set before the first
  // fake is made and stay valid until the last one is gone.
  FakeCom() { ++runtime->alive; }
  ~FakeCom() override { --runtime->alive; }
};

template <class T>
ComPtr<T> make_fake() {
  return make_com<T>();
}

class RuntimeSettings final : public StubICoreWebView2Settings3<FakeCom<ICoreWebView2Settings3>> {
 public:
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    runtime->record("put_AreDevToolsEnabled " + std::to_string(value));
    // The value is kept even if the call goes on to report a failure, so a test can see what was
    // asked for as well as how the engine copes with the refusal.
    runtime->dev_tools = value;
    return runtime->failure("put_AreDevToolsEnabled");
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    runtime->record("put_AreBrowserAcceleratorKeysEnabled " + std::to_string(value));
    runtime->browser_keys = value;
    return runtime->failure("put_AreBrowserAcceleratorKeysEnabled");
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    runtime->record("put_AreDefaultContextMenusEnabled " + std::to_string(value));
    runtime->context_menus = value;
    return S_OK;
  }

 protected:
  // One object answers for the whole chain of settings interfaces, so the engine finds the newer
  // ones by QueryInterface.
  bool answers(REFIID iid) const override {
    return iid == __uuidof(ICoreWebView2Settings) || iid == __uuidof(ICoreWebView2Settings2) ||
           iid == __uuidof(ICoreWebView2Settings3);
  }
};

// A web view without ICoreWebView2_11: its context menu cannot be trimmed.
class RuntimeView final : public StubICoreWebView2<FakeCom<ICoreWebView2>> {
 public:
  // Set by the controller's Close(). From then on Navigate and Reload fail with E_UNEXPECTED, but
  // they are still recorded, so a use after closing shows up in the log.
  bool closed = false;
  // Makes a new settings object each time; nothing is lost by that, because the values live in
  // `runtime`. Detach passes the one reference on to the caller, who has to release it.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    runtime->record("get_Settings");
    *out = nullptr;
    if (const HRESULT hr = runtime->failure("get_Settings"); FAILED(hr)) return hr;
    *out = make_fake<RuntimeSettings>().Detach();
    return S_OK;
  }
  // A fixed answer that does not follow Navigate. As with the real interface, the caller frees the
  // string with CoTaskMemFree.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_task_copy(L"https://app.example/");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    runtime->record("Navigate " + to_utf8(uri));
    return closed ? E_UNEXPECTED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    runtime->record("Reload");
    return closed ? E_UNEXPECTED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    runtime->record("AddScriptToExecuteOnDocumentCreated " + to_utf8(script));
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held(handler);
    // Looked up now and not when the completion runs, so a change to `failures` in between does
    // not reach a script already on its way. The call itself returns S_OK either way.
    const HRESULT hr = runtime->failure("script");
    // The handler is held and the text copied, because neither has to outlive this call on the
    // caller's side.
    runtime->pending.push_back([held, hr, text = to_utf8(script)] {
      // Written before the handler runs, so whatever the handler sets off comes later in the log.
      // A test can tell from that whether a navigation waited for its script.
      runtime->record("script added " + text);
      held->Invoke(hr, FAILED(hr) ? nullptr : L"id");
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    runtime->record("AddWebResourceRequestedFilter " + to_utf8(uri));
    return runtime->failure("AddWebResourceRequestedFilter");
  }
// Writes the add and remove pair for one event. PLATFORM_FAKE_EVENT(ProcessFailed) gives
// add_ProcessFailed and remove_ProcessFailed, both using the text "ProcessFailed", which lets
// remove check the token against the event. A handler reaches keep_ only if its registration
// succeeded.
#define PLATFORM_FAKE_EVENT(Name)                                                  \
  HRESULT STDMETHODCALLTYPE add_##Name(ICoreWebView2##Name##EventHandler* handler, \
                                       EventRegistrationToken* token) override {   \
    const HRESULT hr = runtime->add(#Name, token);                                 \
    if (SUCCEEDED(hr)) keep_##Name(handler);                                       \
    return hr;                                                                     \
  }                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override { \
    return runtime->remove(#Name, token);                                          \
  }
  PLATFORM_FAKE_EVENT(NavigationStarting)
  PLATFORM_FAKE_EVENT(ContentLoading)
  PLATFORM_FAKE_EVENT(NavigationCompleted)
  PLATFORM_FAKE_EVENT(NewWindowRequested)
  PLATFORM_FAKE_EVENT(PermissionRequested)
  PLATFORM_FAKE_EVENT(WebResourceRequested)
  PLATFORM_FAKE_EVENT(ProcessFailed)
#undef PLATFORM_FAKE_EVENT

 private:
  // For these events the registration alone matters: the token is tracked but the handler is not
  // kept, so the test cannot raise them through this fake.
  void keep_NavigationStarting(ICoreWebView2NavigationStartingEventHandler*) {}
  void keep_ContentLoading(ICoreWebView2ContentLoadingEventHandler*) {}
  void keep_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*) {}
  void keep_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*) {}
  void keep_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*) {}
  void keep_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler*) {}
  void keep_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler) {
    // The assignment takes a reference, so the handler can be called after the registering call
    // has returned.
    runtime->process_failed = handler;
  }
};

class RuntimeController final
    : public StubICoreWebView2Controller<FakeCom<ICoreWebView2Controller>> {
 public:
  // Made together with the controller and owned by it, so repeated calls of get_CoreWebView2 hand
  // out the same view.
  ComPtr<RuntimeView> view = make_fake<RuntimeView>();
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    runtime->record("get_CoreWebView2");
    *out = nullptr;
    if (const HRESULT hr = runtime->failure("get_CoreWebView2"); FAILED(hr)) return hr;
    *out = view.Get();
    // The caller receives a reference of its own, as COM asks of an out parameter; without it the
    // caller's release would take away the controller's.
    view->AddRef();
    runtime->view = view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    runtime->record("put_Bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                    std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    runtime->record("MoveFocus");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    runtime->record("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    runtime->record("Close");
    // The view is marked and not destroyed: the engine may still hold it, and calls through that
    // pointer must fail in an orderly way. The test's own reference is dropped as well.
    view->closed = true;
    runtime->view.Reset();
    return S_OK;
  }
};

class RuntimeEnvironment final
    : public StubICoreWebView2Environment5<FakeCom<ICoreWebView2Environment5>> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    runtime->record("CreateCoreWebView2Controller");
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held(handler);
    // Fixed when the controller is asked for. The failure then arrives through the handler, while
    // this call reports success.
    const HRESULT hr = runtime->failure("controller");
    runtime->pending.push_back([held, hr] {
      if (FAILED(hr)) {
        held->Invoke(hr, nullptr);
      } else {
        // The pointer is lent: the fake's own reference ends with this statement, so a handler
        // that wants the controller must take one while it runs. The environment's completion
        // works the same way.
        held->Invoke(S_OK, make_fake<RuntimeController>().Get());
      }
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                           EventRegistrationToken* token) override {
    const HRESULT hr = runtime->add("BrowserProcessExited", token);
    // Kept only if the registration succeeded, so a test cannot raise the event through a handler
    // that was refused.
    if (SUCCEEDED(hr)) runtime->browser_exited = handler;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    runtime->browser_exited.Reset();
    return runtime->remove("BrowserProcessExited", token);
  }

 protected:
  bool answers(REFIID iid) const override {
    if (iid == __uuidof(ICoreWebView2Environment)) return true;
    // With `has_environment5` off, versions 2 to 4 are refused along with 5 and the base interface
    // alone is left, which takes the engine down its path for older runtimes.
    return runtime->has_environment5 && (iid == __uuidof(ICoreWebView2Environment2) ||
                                         iid == __uuidof(ICoreWebView2Environment3) ||
                                         iid == __uuidof(ICoreWebView2Environment4) ||
                                         iid == __uuidof(ICoreWebView2Environment5));
  }
};

// The loader's exports.
inline HRESULT STDAPICALLTYPE fake_available_version(PCWSTR, LPWSTR* version) {
  // A plain function, as the engine reaches it through a bare pointer; that is why the state comes
  // from the global `runtime`. The version is allocated for the caller to free.
  runtime->record("GetAvailableCoreWebView2BrowserVersionString");
  *version = nullptr;
  if (!runtime->installed) return NOT_INSTALLED;
  *version = co_task_copy(*runtime->installed);
  return S_OK;
}

// Dotted numbers, compared part by part.
inline HRESULT STDAPICALLTYPE fake_compare_versions(PCWSTR one, PCWSTR two, int* result) {
  runtime->record("CompareBrowserVersions");
  // "131.0.2903.70" becomes {131, 0, 2903, 70}. Every part must begin with a number: std::stol
  // throws on an empty part, and so on an empty version.
  auto parts = [](std::wstring text) {
    std::vector<long> numbers;
    size_t at = 0;
    while (at <= text.size()) {
      const size_t dot = text.find(L'.', at);
      // At the last part `dot` is npos, and the huge length that results makes substr take the
      // rest of the text; the loop then ends.
      numbers.push_back(std::stol(text.substr(at, dot - at)));
      if (dot == std::wstring::npos) break;
      at = dot + 1;
    }
    return numbers;
  };
  const auto a = parts(one);
  // Vectors compare number by number, so 99.0 is below 131.0, although as text it would sort
  // above. If one version is the beginning of the other, the shorter one is the lower.
  const auto b = parts(two);
  *result = a < b ? -1 : a == b ? 0 : 1;
  return S_OK;
}

inline HRESULT STDAPICALLTYPE
fake_create_environment(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions* options,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  LPWSTR target = nullptr;
  // `target` stays null without options and is then logged as empty text. Recording the version
  // shows a test which runtime version the engine asked for.
  if (options) options->get_TargetCompatibleBrowserVersion(&target);
  runtime->record("CreateCoreWebView2EnvironmentWithOptions " + to_utf8(target ? target : L""));
  ::CoTaskMemFree(target);
  // Two kinds of failure part here. Without a runtime the call itself fails and nothing is queued;
  // with an "environment" entry in `failures` the call succeeds and the handler gets the error
  // from run_pending.
  if (!runtime->installed) return NOT_INSTALLED;
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held(handler);
  const HRESULT hr = runtime->failure("environment");
  runtime->pending.push_back([held, hr] {
    if (FAILED(hr)) {
      held->Invoke(hr, nullptr);
    } else {
      held->Invoke(S_OK, make_fake<RuntimeEnvironment>().Get());
    }
  });
  return S_OK;
}

inline WebView2Loader FakeRuntime::loader() {
  // Neither lambda captures this object. They go through the global, so `runtime` must point to
  // this instance before the engine uses the loader.
  return WebView2Loader{[](const wchar_t* name) -> HMODULE {
                          runtime->record("LoadLibrary " + to_utf8(name));
                          if (!runtime->loader_present) {
                            ::SetLastError(ERROR_MOD_NOT_FOUND);
                            return nullptr;
                          }
                          // Any handle that is not null will do: the second lambda ignores the
                          // module it is given, so the test program's own serves as the loaded
                          // library.
                          return ::GetModuleHandleW(nullptr);
                        },
                        [](HMODULE, const char* name) -> void* {
                          // Made a std::string so that == compares the characters; two char
                          // pointers would compare addresses.
                          const std::string wanted = name;
                          if (wanted == "GetAvailableCoreWebView2BrowserVersionString")
                            return reinterpret_cast<void*>(&fake_available_version);
                          if (wanted == "CompareBrowserVersions")
                            return reinterpret_cast<void*>(&fake_compare_versions);
                          if (wanted == "CreateCoreWebView2EnvironmentWithOptions")
                            return reinterpret_cast<void*>(&fake_create_environment);
                          // An unknown export gives null, as GetProcAddress does.
                          return nullptr;
                        }};
}

}  // namespace platform::win32::testing
