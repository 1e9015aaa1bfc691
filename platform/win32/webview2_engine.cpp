/*
 * Makes a WebView2 web view inside a parent window and drives it behind the Engine interface. The
 * factory fills a shared Creation, whose start() loads the loader DLL, checks the runtime and asks
 * for an environment; from there each completion callback launches the next step, until finish().
 * Success and failure both pass through the `done` flag, so the caller's ready callback is used up
 * once, with an engine or with an EngineFailure. COM pointers and event registrations travel
 * together in Parts, filled by Creation and then moved into WebView2Engine. The event handlers
 * share EngineEvents and not the Creation, which is gone once the engine has been handed over.
 */
#include "platform/win32/webview2_engine.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/core/command.hpp"
#include "platform/core/log.hpp"
#include "platform/win32/com_object.hpp"
#include "platform/win32/webview2_downloads.hpp"
#include "platform/win32/webview2_events.hpp"
#include "platform/win32/webview2_options.hpp"
#include "platform/win32/webview2_sdk.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// What the loader answers when no WebView2 Runtime is installed
// (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), at once and without running the
// completion handler.
constexpr HRESULT RUNTIME_NOT_FOUND = static_cast<HRESULT>(0x80070002L);

// The loader's exports ("Globals", WebView2 Win32 reference).
using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CompareVersions = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, int*);

// One event handler registration; removing it is the registration's own
// business, so the registrations can be kept in any order.
class Subscription {
 public:
  // Built by subscribe() after add_X has succeeded, so the token is one the source gave out.
  Subscription(std::function<void(EventRegistrationToken)> remove, EventRegistrationToken token)
      : remove_(std::move(remove)), token_(token) {}
  // The source is emptied outright because a moved-from std::function may still hold its target.
  // When the vector grows, the old elements are destroyed after the move; one that still had its
  // function would remove a handler that is meant to stay.
  Subscription(Subscription&& other) noexcept
      : remove_(std::exchange(other.remove_, nullptr)), token_(other.token_) {}
  // Assigning would first have to remove the registration already held. Without it the vector can
  // grow and be cleared, but not have single elements erased.
  Subscription& operator=(Subscription&&) = delete;
  Subscription(const Subscription&) = delete;
  ~Subscription() {
    if (remove_) remove_(token_);
  }

 private:
  std::function<void(EventRegistrationToken)> remove_;
  EventRegistrationToken token_;
};

// add_X(handler, &token) on `source`; the registration removes itself with
// remove_X(token) when it goes.
template <class Source, class Handler>
HRESULT subscribe(std::vector<Subscription>& into, const ComPtr<Source>& source,
                  HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
                  HRESULT (STDMETHODCALLTYPE Source::*remove)(EventRegistrationToken),
                  const ComPtr<Handler>& handler) {
  EventRegistrationToken token{};
  // `add` and `remove` are pointers to interface methods, so one template serves every event. On
  // failure nothing is recorded, and no removal is tried with a token that was never given.
  const HRESULT hr = (source.Get()->*add)(handler.Get(), &token);
  if (FAILED(hr)) return hr;
  // The lambda holds its own reference to the source, so the interface outlives the caller's local
  // ComPtr (as `downloads` in subscribe_downloads) and is still there for the removal.
  into.emplace_back(
      [source, remove](EventRegistrationToken held) { (source.Get()->*remove)(held); }, token);
  return S_OK;
}

// What makes up a web view once made; closed in one place, whether the
// engine is complete or was given up half-way.
struct Parts {
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  // Declared last and so destroyed first: even without close(), the handlers are removed before
  // the pointers above are released.
  std::vector<Subscription> subscriptions;

  // Can be called again: a second call finds no subscriptions and null pointers, and does nothing.
  // The engine counts on this, as its destructor closes once more after an explicit close().
  void close() {
    // Handlers hold the window's events; removing them first keeps any late
    // event from reaching a window that is going.
    subscriptions.clear();
    // Releasing the pointer gives up only this reference; Close shuts the web view down even while
    // someone else still holds one.
    if (controller) controller->Close();
    controller.Reset();
    view.Reset();
    environment.Reset();
  }
};

// Takes over finished Parts and owns them from then on. close() leaves the pointers null while the
// owner may still hold the engine, so each call tests its pointer and does nothing after closing.
class WebView2Engine final : public Engine {
 public:
  explicit WebView2Engine(Parts parts) : parts_(std::move(parts)) {}
  ~WebView2Engine() override { parts_.close(); }

  // Only a refusal on the spot, such as a malformed address, is logged here. A load that starts
  // and then fails is reported later, through the NavigationCompleted handler.
  void navigate(const std::string& url) override {
    if (!parts_.view) return;
    if (const HRESULT hr = parts_.view->Navigate(to_wide(url).c_str()); FAILED(hr)) {
      log_line("[platform] " + hresult_text("cannot navigate to " + url, hr));
    }
  }
  void navigate_to_string(const std::string& html) override {
    if (!parts_.view) return;
    if (const HRESULT hr = parts_.view->NavigateToString(to_wide(html).c_str()); FAILED(hr)) {
      log_line("[platform] " + hresult_text("cannot show the page in place of a failed load", hr));
    }
  }
  void reload() override {
    if (parts_.view) parts_.view->Reload();
  }
  void set_bounds(const RECT& bounds) override {
    if (parts_.controller) parts_.controller->put_Bounds(bounds);
  }
  // The bounds are relative to the parent and do not change when it moves, so the engine has to be
  // told; otherwise things it places by screen position, such as drop-down lists, could open at
  // the old spot.
  void parent_moved() override {
    if (parts_.controller) parts_.controller->NotifyParentWindowPositionChanged();
  }
  void take_focus() override {
    if (parts_.controller)
      parts_.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  void close() override { parts_.close(); }

 private:
  Parts parts_;
};

// One engine being made, in the order WebView2 documents: environment,
// controller, settings, event handlers, the bridge's resource filter, then
// the document scripts one after the other, each one's completion awaited;
// only then is the engine handed over, so that the first navigation starts
// with every script in place. A step that fails closes what was made.
struct Creation : std::enable_shared_from_this<Creation> {
  // shared_from_this() needs an owning shared_ptr, so a Creation must come from make_shared, as in
  // the factory. Once the factory has returned, the `self` captured by the pending completion
  // handler is what keeps it alive.
  HWND parent = nullptr;
  // A copy, because the later steps run after the factory call has returned and the caller's
  // reference may be gone.
  EngineSettings settings;
  std::shared_ptr<EngineEvents> events;
  EngineReady ready;
  WebView2Loader loader;
  Parts parts;
  // Set before `ready` is called and tested by whatever may come late. WebView2 delivers its
  // completions on the thread that began the creation, so a plain bool is enough.
  bool done = false;

  // Only 0x80070002 counts as a missing runtime. A loader DLL that is not found gives Windows
  // error 126, hence 0x8007007E, and is reported as an ordinary failure.
  void fail(const std::string& what, HRESULT hr) {
    EngineFailure failure;
    failure.message = hresult_text(what, hr);
    failure.runtime_missing = hr == RUNTIME_NOT_FOUND;
    give_up(std::move(failure));
  }
  // The first outcome wins; later calls return at once. The parts are closed before the callback
  // runs, so its receiver never meets a half-made web view, and `ready` is moved to a local so
  // that what it captured goes when the call ends.
  void give_up(EngineFailure failure) {
    if (done) return;
    done = true;
    parts.close();
    auto finish = std::move(ready);
    finish(std::unexpected(std::move(failure)));
  }

  void start();
  bool runtime_usable(HMODULE module);
  HRESULT environment_made(HRESULT hr, ICoreWebView2Environment* made);
  HRESULT controller_made(HRESULT hr, ICoreWebView2Controller* made);
  HRESULT apply_settings();
  HRESULT subscribe_all();
  void add_script(size_t index);
  void finish();
};

// Custom schemes can only be declared when the environment is created, so the bridge's scheme goes
// in here. With an empty bridge_scheme the list stays empty and no scheme is registered.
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

// A missing export comes back as null, which the callers test. Nothing checks that Function
// matches the export's real signature and calling convention; the type aliases above must be
// right.
template <class Function>
Function export_of(const WebView2Loader& loader, HMODULE module, const char* name) {
  return reinterpret_cast<Function>(loader.find_export(module, name));
}

// A failure found here reaches `ready` before start() returns, and so before the factory call
// returns; the caller must be prepared for that.
void Creation::start() {
  // Beside the executable; a missing loader is reported with its own text.
  HMODULE module = loader.load_library(L"WebView2Loader.dll");
  if (!module) {
    // Read before anything else, since any further system call may overwrite the thread's last
    // error.
    const DWORD error = ::GetLastError();
    return fail("cannot load WebView2Loader.dll", HRESULT_FROM_WIN32(error));
  }
  auto create =
      export_of<CreateEnvironment>(loader, module, "CreateCoreWebView2EnvironmentWithOptions");
  if (!create)
    return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions",
                HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  // On false the failure has already been reported, so there is nothing to add here.
  if (!runtime_usable(module)) return;
  auto self = shared_from_this();
  auto handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [self](HRESULT hr, ICoreWebView2Environment* made) {
        return self->environment_made(hr, made);
      });
  // The null first argument selects the installed runtime, and a null data folder leaves the
  // choice of folder to WebView2. The options object is a temporary that lives until the call
  // returns.
  const HRESULT hr =
      create(nullptr, settings.user_data_dir.empty() ? nullptr : settings.user_data_dir.c_str(),
             options_for(settings).Get(), handler.Get());
  // Without a runtime the call fails at once and the handler never runs.
  if (FAILED(hr)) fail("the WebView2 environment cannot be created", hr);
}

// The installed runtime, told apart from a missing one and from one older
// than this build's TargetCompatibleBrowserVersion (with which environment
// creation fails as if there were none): GetAvailableCoreWebView2BrowserVersionString
// and CompareBrowserVersions. A loader without them leaves the verdict to the
// environment's creation.
bool Creation::runtime_usable(HMODULE module) {
  auto available =
      export_of<AvailableVersion>(loader, module, "GetAvailableCoreWebView2BrowserVersionString");
  auto compare = export_of<CompareVersions>(loader, module, "CompareBrowserVersions");
  if (!available) return true;
  LPWSTR raw = nullptr;
  const HRESULT hr = available(nullptr, &raw);
  // take() frees the string and turns null into an empty one, so it can run before `hr` is looked
  // at.
  const std::string installed = take(raw);
  // Success with an empty version is treated like the missing runtime, and RUNTIME_NOT_FOUND is
  // passed in both cases so that fail() sets runtime_missing.
  if (hr == RUNTIME_NOT_FOUND || (SUCCEEDED(hr) && installed.empty())) {
    fail("no WebView2 Runtime is installed", RUNTIME_NOT_FOUND);
    return false;
  }
  // Any other error leaves the version unknown, which is no ground for refusing; creating the
  // environment will decide.
  if (FAILED(hr) || !compare) return true;
  int order = 0;
  const wchar_t* needed = target_browser_version();
  // `order` is negative when the first version is the older one. Installed 109.0.1518.78 against a
  // needed 120.0.2210.55 gives a negative value and is refused; equal versions give 0 and pass. A
  // failed comparison also lets the creation go on.
  if (SUCCEEDED(compare(to_wide(installed).c_str(), needed, &order)) && order < 0) {
    // Goes to give_up() directly, because fail() has no way to carry the two version numbers.
    EngineFailure failure;
    failure.message = "the WebView2 Runtime " + installed + " is older than " + to_utf8(needed);
    failure.installed_version = installed;
    failure.needed_version = to_utf8(needed);
    give_up(std::move(failure));
    return false;
  }
  return true;
}

// Returns S_OK even on failure: the outcome travels through `ready`, not through the handler's
// result. A success code with a null pointer is turned into E_FAIL, so that the message does not
// describe a success.
HRESULT Creation::environment_made(HRESULT hr, ICoreWebView2Environment* made) {
  if (FAILED(hr) || !made) {
    fail("the WebView2 environment cannot be created", FAILED(hr) ? hr : E_FAIL);
    return S_OK;
  }
  // `made` is only lent for the duration of the callback; the ComPtr adds the reference that keeps
  // it.
  parts.environment = made;
  // Creation is asynchronous, and the window may have been destroyed while the environment was
  // being made.
  if (!::IsWindow(parent)) {
    fail("the window went before its web view was ready", E_ABORT);
    return S_OK;
  }
  auto self = shared_from_this();
  const HRESULT started = parts.environment->CreateCoreWebView2Controller(
      parent, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  [self](HRESULT result, ICoreWebView2Controller* made_controller) {
                    return self->controller_made(result, made_controller);
                  })
                  .Get());
  if (FAILED(started)) fail("the WebView2 controller cannot be created", started);
  return S_OK;
}

HRESULT Creation::controller_made(HRESULT hr, ICoreWebView2Controller* made) {
  // This controller never entered `parts`, so the close() in give_up() could not have reached it;
  // it has to be closed here.
  if (done) {
    // Given up meanwhile (the window went): the controller is not wanted.
    if (made) made->Close();
    return S_OK;
  }
  if (FAILED(hr) || !made) {
    fail("the WebView2 controller cannot be created", FAILED(hr) ? hr : E_FAIL);
    return S_OK;
  }
  parts.controller = made;
  if (const HRESULT got = parts.controller->get_CoreWebView2(&parts.view);
      FAILED(got) || !parts.view) {
    fail("the WebView2 controller has no web view", FAILED(got) ? got : E_FAIL);
    return S_OK;
  }
  // Settings take effect with the next navigation and handlers hear only what comes after them, so
  // both must be in place before the engine is handed over and can navigate.
  if (const HRESULT set = apply_settings(); FAILED(set)) {
    fail("cannot set up the web view", set);
    return S_OK;
  }
  if (const HRESULT subscribed = subscribe_all(); FAILED(subscribed)) {
    fail("cannot listen to the web view's events", subscribed);
    return S_OK;
  }
  // WebResourceRequested is raised only for addresses that match a filter; without this one the
  // handler from subscribe_all() would stay silent. A bridge_scheme of "app" gives "app:*", every
  // address of that scheme, and the context ALL covers every kind of request.
  const std::wstring filter = to_wide(settings.bridge_scheme) + L":*";
  if (const HRESULT filtered = parts.view->AddWebResourceRequestedFilter(
          filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      FAILED(filtered)) {
    fail("cannot route the bridge's requests", filtered);
    return S_OK;
  }
  add_script(0);
  return S_OK;
}

// Browser keys off (F5, Ctrl+R, Ctrl+P, Ctrl+F, F12, ...: ICoreWebView2Settings3
// keeps the editing and movement keys on), developer tools as the build says,
// the default context menu on but trimmed (context_menu_requested).
HRESULT Creation::apply_settings() {
  ComPtr<ICoreWebView2Settings> base;
  if (const HRESULT hr = parts.view->get_Settings(&base); FAILED(hr) || !base)
    return FAILED(hr) ? hr : E_NOINTERFACE;
  if (const HRESULT hr = base->put_AreDevToolsEnabled(settings.developer_tools ? TRUE : FALSE);
      FAILED(hr))
    return hr;
  // Required, unlike the optional interfaces in subscribe_all(): a runtime without
  // ICoreWebView2Settings3 ends the creation with this error, as the browser keys could not be
  // turned off.
  ComPtr<ICoreWebView2Settings3> keys;
  if (const HRESULT hr = base.As(&keys); FAILED(hr)) return hr;
  return keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
}

namespace {

// The page's downloads go through the window (ICoreWebView2_4). A runtime
// without it would save every download unasked: it is said once per web view.
HRESULT subscribe_downloads(std::vector<Subscription>& into, const ComPtr<ICoreWebView2>& view,
                            const std::shared_ptr<EngineEvents>& on) {
  ComPtr<ICoreWebView2_4> downloads;
  if (FAILED(view.As(&downloads))) {
    log_line("[platform] this WebView2 runtime does not report downloads; they are not checked");
    return S_OK;
  }
  return subscribe(into, downloads, &ICoreWebView2_4::add_DownloadStarting,
                   &ICoreWebView2_4::remove_DownloadStarting,
                   callback<ICoreWebView2DownloadStartingEventHandler>(
                       [on](ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) {
                         return download_starting(*on, source_of(sender), args);
                       }));
}

}  // namespace

// Registers the handlers one by one and stops at the first failure. Those already registered stay
// in parts.subscriptions, and the fail() in controller_made() removes them by closing the parts.
HRESULT Creation::subscribe_all() {
  // Handlers capture copies of these pointers and never `this`, since they go on running after the
  // Creation has ended.
  auto on = events;
  auto env = parts.environment;
  auto& into = parts.subscriptions;
  const auto& view = parts.view;
  // Without ICoreWebView2Environment5 there is no word when the old
  // processes are gone: the engine says so at once instead.
  ComPtr<ICoreWebView2Environment5> watched;
  const bool hears_exit = SUCCEEDED(env.As(&watched));
  HRESULT hr = subscribe(into, view, &ICoreWebView2::add_NavigationStarting,
                         &ICoreWebView2::remove_NavigationStarting,
                         callback<ICoreWebView2NavigationStartingEventHandler>(
                             [on](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                               return navigation_starting(*on, args);
                             }));
  if (SUCCEEDED(hr))
    hr = subscribe(into, view, &ICoreWebView2::add_ContentLoading,
                   &ICoreWebView2::remove_ContentLoading,
                   callback<ICoreWebView2ContentLoadingEventHandler>(
                       [on](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) {
                         return content_loading(*on, source_of(sender), args);
                       }));
  if (SUCCEEDED(hr))
    hr =
        subscribe(into, view, &ICoreWebView2::add_NavigationCompleted,
                  &ICoreWebView2::remove_NavigationCompleted,
                  callback<ICoreWebView2NavigationCompletedEventHandler>(
                      [on](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
                        return navigation_completed(*on, source_of(sender), args);
                      }));
  if (SUCCEEDED(hr))
    hr = subscribe(into, view, &ICoreWebView2::add_NewWindowRequested,
                   &ICoreWebView2::remove_NewWindowRequested,
                   callback<ICoreWebView2NewWindowRequestedEventHandler>(
                       [on](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                         return new_window_requested(*on, args);
                       }));
  if (SUCCEEDED(hr))
    hr = subscribe(into, view, &ICoreWebView2::add_PermissionRequested,
                   &ICoreWebView2::remove_PermissionRequested,
                   callback<ICoreWebView2PermissionRequestedEventHandler>(
                       [on](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                         return permission_requested(*on, args);
                       }));
  if (SUCCEEDED(hr))
    hr = subscribe(
        into, view, &ICoreWebView2::add_WebResourceRequested,
        &ICoreWebView2::remove_WebResourceRequested,
        callback<ICoreWebView2WebResourceRequestedEventHandler>(
            [on, env](ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) {
              return bridge_requested(*on, env, source_of(sender), args);
            }));
  if (SUCCEEDED(hr))
    hr = subscribe(into, view, &ICoreWebView2::add_ProcessFailed,
                   &ICoreWebView2::remove_ProcessFailed,
                   callback<ICoreWebView2ProcessFailedEventHandler>(
                       [on, hears_exit](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                         // Runs first, so that browser_gone is called before browser_exited, which
                         // may follow below.
                         const HRESULT handled = process_failed(*on, args);
                         COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                         // The getter's success has to be checked: BROWSER_PROCESS_EXITED is the
                         // enum's zero value, so a `kind` left untouched by a failed call would
                         // pass for a browser exit.
                         if (!hears_exit && SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                             kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
                             on->browser_exited) {
                           on->browser_exited();
                         }
                         return handled;
                       }));
  // Registered on the environment, not on the view. `hears_exit` also guarantees that `watched` is
  // not null, and it turns off the substitute call in the ProcessFailed handler, so the exit is
  // not announced from both places.
  if (SUCCEEDED(hr) && hears_exit)
    hr =
        subscribe(into, watched, &ICoreWebView2Environment5::add_BrowserProcessExited,
                  &ICoreWebView2Environment5::remove_BrowserProcessExited,
                  callback<ICoreWebView2BrowserProcessExitedEventHandler>(
                      [on](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                        if (on->browser_exited) on->browser_exited();
                        return S_OK;
                      }));
  if (FAILED(hr)) return hr;
  if (hr = subscribe_downloads(into, view, on); FAILED(hr)) return hr;
  // A certificate the engine does not trust: the request is cancelled, so the
  // user is never offered to go on past the engine's warning.
  ComPtr<ICoreWebView2_14> certificates;
  if (SUCCEEDED(view.As(&certificates))) {
    hr = subscribe(into, certificates, &ICoreWebView2_14::add_ServerCertificateErrorDetected,
                   &ICoreWebView2_14::remove_ServerCertificateErrorDetected,
                   callback<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
                       [](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
                         return server_certificate_error_detected(args);
                       }));
    if (FAILED(hr)) return hr;
  }
  // Without ICoreWebView2_11 the menu cannot be trimmed: then there is none.
  ComPtr<ICoreWebView2_11> menus;
  // Turning the menu off is a fallback whose own failure does not stop the creation.
  if (FAILED(view.As(&menus))) {
    ComPtr<ICoreWebView2Settings> base;
    if (SUCCEEDED(view->get_Settings(&base)) && base)
      base->put_AreDefaultContextMenusEnabled(FALSE);
    return S_OK;
  }
  return subscribe(into, menus, &ICoreWebView2_11::add_ContextMenuRequested,
                   &ICoreWebView2_11::remove_ContextMenuRequested,
                   callback<ICoreWebView2ContextMenuRequestedEventHandler>(
                       [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                         return context_menu_requested(args);
                       }));
}

// Each completion starts the next index. With two scripts the calls are add_script(0),
// add_script(1) and add_script(2), where 2 >= 2 leads to finish(); with none, add_script(0)
// finishes at once, still inside controller_made().
void Creation::add_script(size_t index) {
  if (done) return;
  if (index >= settings.document_scripts.size()) return finish();
  auto self = shared_from_this();
  const HRESULT hr = parts.view->AddScriptToExecuteOnDocumentCreated(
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
  // Covers a call refused on the spot, while the handler covers a script that fails later. Should
  // both report, `done` drops the second.
  if (FAILED(hr)) fail("cannot add a document script", hr);
}

// Moving `parts` leaves the Creation with null pointers and no subscriptions, so its destruction
// closes nothing that the engine now owns. `done` is set first, so a late fail() can no longer
// close or report anything.
void Creation::finish() {
  if (done) return;
  done = true;
  auto engine = std::make_unique<WebView2Engine>(std::move(parts));
  auto hand_over = std::move(ready);
  hand_over(std::move(engine));
}

}  // namespace

WebView2Loader system_webview2_loader() {
  return WebView2Loader{[](const wchar_t* name) { return ::LoadLibraryW(name); },
                        [](HMODULE module, const char* name) {
                          // GetProcAddress returns a function pointer type of its own; it passes
                          // through void* to fit find_export, and export_of() casts it to the real
                          // signature.
                          return reinterpret_cast<void*>(::GetProcAddress(module, name));
                        }};
}

// The factory can be called repeatedly: each call makes its own Creation with a copy of the
// loader, so several web views can be in the making without sharing state.
EngineFactory webview2_engine_factory(WebView2Loader loader) {
  return [loader = std::move(loader)](HWND parent, const EngineSettings& settings,
                                      std::shared_ptr<EngineEvents> events, EngineReady ready) {
    auto creation = std::make_shared<Creation>();
    creation->parent = parent;
    creation->settings = settings;
    creation->events = std::move(events);
    creation->ready = std::move(ready);
    creation->loader = loader;
    creation->start();
  };
}

}  // namespace platform::win32
