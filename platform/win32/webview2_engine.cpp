#include "platform/win32/webview2_engine.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/command.hpp"
#include "platform/win32/com_object.hpp"
#include "platform/win32/webview2_events.hpp"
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
              [on](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) {
                return content_loading(*on, source_of(sender), args);
              })
              .Get(),
          &tokens[1]),
      view->add_NavigationCompleted(
          callback<ICoreWebView2NavigationCompletedEventHandler>(
              [on](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
                return navigation_completed(*on, source_of(sender), args);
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
                return bridge_requested(*on, env, source_of(sender), args);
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
