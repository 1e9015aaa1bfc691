#include "platform/win32/web_window.hpp"

#include <algorithm>
#include <utility>

#include "platform/core/dialog_texts.hpp"
#include "platform/core/log.hpp"
#include "platform/core/origin.hpp"
#include "platform/win32/bridge_endpoint.hpp"
#include "platform/win32/download_path.hpp"
#include "platform/win32/icon_image.hpp"
#include "platform/win32/task_dialogs.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_backend.hpp"
#include "platform/win32/win_error.hpp"
#include "platform/win32/window_placement.hpp"

namespace platform::win32 {
namespace {

constexpr wchar_t CLASS_NAME[] = L"PlatformWebWindow";
constexpr DWORD STYLE = WS_OVERLAPPEDWINDOW;
constexpr DWORD EX_STYLE = 0;
constexpr WORD APP_ICON = 32512;

bool register_class() {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  info.lpszClassName = CLASS_NAME;
  info.hInstance = ::GetModuleHandleW(nullptr);
  info.lpfnWndProc = &::DefWindowProcW;
  info.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  info.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  return ::RegisterClassExW(&info) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HICON resource_icon(int size_metric) {
  const int size = ::GetSystemMetrics(size_metric);
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(APP_ICON),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

void log_line(const std::string& line) {
  platform::log_line("[platform] " + line);
}

}  // namespace

std::string engine_failure_text(const EngineFailure& failure) {
  if (failure.runtime_missing) return runtime_missing_message();
  if (!failure.installed_version.empty()) {
    return "Microsoft Edge WebView2 ランタイムが古いため、画面を表示できません (インストールされて"
           "いるのは " +
           failure.installed_version + "、必要なのは " + failure.needed_version + " 以降です)。" +
           RUNTIME_PAGE + " から最新版を入手してインストールしてください。";
  }
  return "the web view could not be created: " + failure.message;
}

int scale_for_dpi(uint32_t logical, UINT dpi) {
  return ::MulDiv(static_cast<int>(logical), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

SIZE outer_size_for(Size inner, UINT dpi, DWORD style, DWORD ex_style) {
  RECT rect{0, 0, scale_for_dpi(inner.width, dpi), scale_for_dpi(inner.height, dpi)};
  ::AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

std::expected<std::unique_ptr<WebWindow>, std::string> WebWindow::create(
    const WindowOptions& options, WindowEvents events, WebWindowDeps deps) {
  if (!deps.ui || !deps.engine) {
    return std::unexpected(std::string("the UI loop is not running"));
  }
  std::unique_ptr<WebWindow> window(new WebWindow(options, std::move(events), std::move(deps)));
  if (auto built = window->build(options); !built) return std::unexpected(built.error());
  window->engine_settings_ = window->engine_settings(options);
  window->start_engine();
  // Shown only now: without a runtime the engine has failed already, and the
  // user sees its message box alone rather than over an empty window.
  if (window->engine_ || !window->ready_reported_) {
    ::ShowWindow(window->window_, window->show_command_);
    ::UpdateWindow(window->window_);
  }
  return window;
}

WebWindow::WebWindow(const WindowOptions& options, WindowEvents events, WebWindowDeps deps)
    : label_(options.label),
      title_(options.title),
      min_inner_(options.min_inner_size.value_or(Size{})),
      fallback_icon_(options.icon),
      events_(std::move(events)),
      deps_(std::move(deps)),
      start_url_(options.url),
      self_(std::make_shared<WebWindow*>(this)) {}

std::expected<void, std::string> WebWindow::build(const WindowOptions& options) {
  if (!register_class())
    return std::unexpected(last_error_text("cannot register the window class"));
  HWND window = ::CreateWindowExW(EX_STYLE, CLASS_NAME, to_wide(options.title).c_str(), STYLE,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return std::unexpected(last_error_text("cannot create the window"));
  window_ = window;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WebWindow::procedure));

  // Sizes are logical pixels: the window's own DPI turns them into real ones,
  // and the monitor's work area bounds them.
  if (options.inner_size.width > 0 && options.inner_size.height > 0) {
    const UINT dpi = ::GetDpiForWindow(window);
    const SIZE wanted = outer_size_for(options.inner_size, dpi, STYLE, EX_STYLE);
    const SIZE least = min_inner_.width > 0 && min_inner_.height > 0
                           ? outer_size_for(min_inner_, dpi, STYLE, EX_STYLE)
                           : SIZE{0, 0};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      const Placement placement = place_in_work_area(monitor.rcWork, wanted, least);
      const RECT& r = placement.outer;
      ::SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      if (placement.maximised) show_command_ = SW_SHOWMAXIMIZED;
    } else {
      ::SetWindowPos(window, nullptr, 0, 0, wanted.cx, wanted.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  HICON big = resource_icon(SM_CXICON);
  HICON small = resource_icon(SM_CXSMICON);
  if (!big && fallback_icon_.valid()) {
    if (auto icon = icon_from_image(fallback_icon_)) own_icon_ = std::move(*icon);
    big = small = own_icon_.get();
  }
  if (big) ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  // An elevated copy would not hear Explorer's message otherwise.
  ::ChangeWindowMessageFilterEx(window, taskbar_button_created_message(), MSGFLT_ALLOW, nullptr);
  return {};
}

EngineSettings WebWindow::engine_settings(const WindowOptions& options) const {
  EngineSettings settings;
  settings.user_data_dir = deps_.user_data_dir;
  settings.document_scripts = options.init_scripts;
  settings.bridge_scheme = deps_.bridge_scheme;
  settings.developer_tools = deps_.developer_tools;
  // Only the app's own pages may reach the bridge at all; the caller check of
  // each request comes on top.
  if (auto origin = origin_of(options.url)) settings.bridge_caller_origins.push_back(*origin);
  return settings;
}

void WebWindow::start_engine() {
  std::weak_ptr<WebWindow*> alive = self_;
  deps_.engine(window_, engine_settings_, engine_events(),
               [alive](std::expected<std::unique_ptr<Engine>, EngineFailure> made) {
                 if (auto self = alive.lock()) (*self)->engine_made(std::move(made));
               });
}

std::shared_ptr<EngineEvents> WebWindow::engine_events() {
  auto events = std::make_shared<EngineEvents>();
  std::weak_ptr<WebWindow*> alive = self_;
  events->navigation_starting = [alive](const NavigationRequest& navigation) {
    auto self = alive.lock();
    return !self || (*self)->navigation_starting(navigation);
  };
  events->content_loading = [alive](const std::string& url, uint64_t id) {
    if (auto self = alive.lock()) (*self)->content_loading(url, id);
  };
  events->navigation_completed = [alive](const std::string& url, uint64_t id, bool succeeded,
                                         int web_error) {
    auto self = alive.lock();
    if (!self) return;
    if (!succeeded) {
      log_line("the page " + url + " did not load (WebErrorStatus " + std::to_string(web_error) +
               ")");
    }
    (*self)->navigation_completed(url, id, succeeded);
  };
  events->navigation_failed = [alive](const LoadFailure& failure, uint64_t id) {
    if (auto self = alive.lock()) (*self)->navigation_failed(failure, id);
  };
  events->new_window = [alive](const NewWindowRequest& request) {
    auto self = alive.lock();
    if (!self) return;
    auto new_window = (*self)->events_.new_window;  // a copy: it may close the window
    if (new_window) new_window(request);
  };
  events->permission = [alive](const EnginePermission& request, PermissionSettle settle) {
    auto self = alive.lock();
    if (!self) return settle(false);
    (*self)->permission(request, std::move(settle));
  };
  events->bridge_request = [alive](EngineRequest request, EngineRespond respond) {
    auto self = alive.lock();
    if (!self) return;
    WebWindow& window = **self;
    // The answer may come after the window has gone: then nobody takes it.
    EngineRespond guarded = [alive, respond = std::move(respond)](EngineResponse response) {
      if (alive.lock()) respond(std::move(response));
    };
    serve_bridge_request(std::move(request), std::move(guarded), window.events_.page_call);
  };
  events->renderer_gone = [alive](const std::string& what) {
    if (auto self = alive.lock()) (*self)->renderer_gone(what);
  };
  events->download_starting = [alive](const DownloadRequest& request) {
    auto self = alive.lock();
    if (!self) return std::optional<std::string>();
    (*self)->download_started_ = true;
    return download_path_for((*self)->events_, request);
  };
  // The event is the window's, the download may outlive it: the core's hook
  // still hears how it ended.
  events->download_ended = events_.download_ended;
  events->renderer_unresponsive = [alive] {
    if (auto self = alive.lock()) (*self)->renderer_unresponsive();
  };
  events->browser_gone = [alive] {
    if (auto self = alive.lock()) (*self)->browser_gone();
  };
  // Raised inside one of the old engine's own callbacks: the engine is let go
  // of from the UI queue, outside it.
  events->browser_exited = [alive, ui = std::weak_ptr<UiQueue>(deps_.ui)] {
    if (auto queue = ui.lock()) {
      (void)queue->post([alive] {
        if (auto self = alive.lock()) (*self)->browser_exited();
      });
    }
  };
  return events;
}

void WebWindow::engine_made(std::expected<std::unique_ptr<Engine>, EngineFailure> made) {
  if (!made) {
    const std::string message = engine_failure_text(made.error());
    if (restarting_) return give_up(message);
    ready_reported_ = true;
    ::ShowWindow(window_, SW_HIDE);  // no empty window behind the message
    if (deps_.tell_engine_failure) deps_.tell_engine_failure(title_, message);
    auto ready = events_.ready;  // a copy: the core may end the run from it
    if (ready) ready(std::unexpected(message));
    return;
  }
  engine_ = std::move(*made);
  restarting_ = false;
  fit_engine();
  engine_->navigate(start_url_);
  // The window took the focus before its web view was there.
  if (has_focus()) engine_->take_focus();
  if (ready_reported_) return;
  ready_reported_ = true;
  auto ready = events_.ready;
  if (ready) ready({});
}

bool WebWindow::has_focus() const {
  return window_ && (::GetFocus() == window_ || ::GetActiveWindow() == window_);
}

std::chrono::steady_clock::time_point WebWindow::now() const {
  return deps_.now ? deps_.now() : std::chrono::steady_clock::now();
}

// Minimised, the client area is empty: the page keeps its last size rather
// than seeing a viewport of nothing.
void WebWindow::fit_engine() {
  if (!engine_ || !window_ || ::IsIconic(window_)) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  if (client.right <= client.left || client.bottom <= client.top) return;
  engine_->set_bounds(client);
}

WebWindow::~WebWindow() {
  self_.reset();
  if (engine_) engine_->close();
  engine_.reset();
  questions_.clear();  // unanswered: their answers say so
  if (window_) {
    ::KillTimer(window_, UNRESPONSIVE_TIMER);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

void WebWindow::set_title(const std::string& title) {
  title_ = title;
  ::SetWindowTextW(window_, to_wide(title).c_str());
}

void WebWindow::set_overlay_icon(const std::optional<OverlayIcon>& overlay) {
  if (auto set = overlay_.set(window_, overlay); !set) log_line(set.error());
}

void WebWindow::unminimize() {
  if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
}

void WebWindow::focus() {
  ::ShowWindow(window_, SW_SHOW);
  ::SetForegroundWindow(window_);
}

std::expected<void, std::string> WebWindow::navigate(const std::string& url) {
  if (!origin_of(url) && url.rfind("about:", 0) != 0 && url.rfind("data:", 0) != 0) {
    return std::unexpected("cannot navigate to " + url + ": not an absolute URL");
  }
  // The core asks only once the window is ready; a web view being made again
  // loads the start page.
  if (!engine_) {
    return std::unexpected("cannot navigate to " + url +
                           ": the web view is being made again after its browser process ended");
  }
  engine_->navigate(url);
  return {};
}

void WebWindow::reload() {
  if (engine_) engine_->reload();
}

bool WebWindow::navigation_starting(const NavigationRequest& navigation) {
  if (!navigation.is_redirect) download_started_ = false;
  if (!navigation.is_redirect && takes_alternate_navigation()) return true;
  return !events_.navigation || events_.navigation(navigation);
}

void WebWindow::content_loading(const std::string& url, uint64_t id) {
  if (swallows_alternate_event(id, true)) return;
  loading_ = id;
  if (events_.page_load) events_.page_load(url, PageLoadEvent::Started);
}

// Only the end of the navigation whose content loaded is a load's end: a
// cancelled navigation completes too, without content, and may do so while
// the page before it still loads. A load that failed ends with the engine's
// error page in place, which is no page of the app.
void WebWindow::navigation_completed(const std::string& url, uint64_t id, bool succeeded) {
  if (swallows_alternate_event(id, false)) return;
  std::optional<LoadFailure> failure;
  if (failed_ && failed_->first == id) failure = std::move(failed_->second);
  failed_.reset();
  // A navigation that became a download ends without content, and not as a
  // success; the page before it is still shown and nothing failed.
  if (std::exchange(download_started_, false) && loading_ != id) failure.reset();
  // A failure without content of its own (the engine may show its error page
  // without ContentLoading) is still the failure of the latest navigation,
  // unless another one's content has begun to load meanwhile.
  const bool latest = !loading_ || loading_ == id;
  if (loading_ == id) {
    loading_.reset();
    if (events_.page_load) {
      events_.page_load(url, succeeded ? PageLoadEvent::Finished : PageLoadEvent::Failed);
    }
  }
  if (!succeeded && failure && latest) {
    auto told = events_.load_failed;  // a copy: the core may act on this window from it
    if (told) told(*failure);
  }
}

void WebWindow::navigation_failed(const LoadFailure& failure, uint64_t id) {
  failed_.emplace(id, failure);
}

std::expected<void, std::string> WebWindow::show_alternate_content(const std::string&,
                                                                   const std::string& html) {
  if (!engine_) return std::unexpected(std::string("the web view is being made again"));
  alternate_asked_ = true;
  engine_->navigate_to_string(html);
  return {};
}

bool WebWindow::takes_alternate_navigation() {
  alternate_started_ = std::exchange(alternate_asked_, false);
  alternate_.reset();
  return alternate_started_;
}

// The content's own ContentLoading and NavigationCompleted report no page load.
bool WebWindow::swallows_alternate_event(uint64_t id, bool at_content) {
  if (at_content && alternate_started_) {
    alternate_started_ = false;
    alternate_ = id;
    return true;
  }
  if (alternate_ != id) return false;
  if (!at_content) alternate_.reset();
  return true;
}

// The engine says which document asks; the core decides.
void WebWindow::permission(const EnginePermission& request, PermissionSettle settle) {
  if (!events_.permission) return settle(false);
  events_.permission(PermissionRequest{origin_of(request.url).value_or(""), request.kinds},
                     std::move(settle));
}

// Asked from the window's own message, never inside the engine's event nor
// inside the UI queue's drain: a modal dialog pumps messages, and a drain
// under way would run the tasks posted meanwhile before its own.
void WebWindow::ask_permission(const PermissionRequest& request, PermissionAnswer answer) {
  if (!deps_.ask_permission || !window_) return answer(std::nullopt);
  // Destroyed unanswered (the window went first): that is no answer.
  struct AnswerOnce {
    PermissionAnswer answer;
    void operator()(std::optional<bool> allow) {
      auto give = std::exchange(answer, nullptr);
      if (give) give(allow);
    }
    ~AnswerOnce() {
      if (answer) answer(std::nullopt);
    }
  };
  auto once = std::make_shared<AnswerOnce>();
  once->answer = std::move(answer);
  questions_.push_back({request, [once](std::optional<bool> allow) { (*once)(allow); }});
  once.reset();
  if (!::PostMessageW(window_, ASK_PERMISSION_MESSAGE, 0, 0)) questions_.pop_back();
}

void WebWindow::ask_next_question() {
  if (questions_.empty() || !deps_.ask_permission) return;
  Question question = std::move(questions_.front());
  questions_.pop_front();
  deps_.ask_permission(window_, question.request, std::move(question.answer));
}

void WebWindow::renderer_gone(const std::string& what) {
  unresponsive_.reset();
  log_line("the web content of window \"" + label_ + "\" ended: " + what);
  auto gone = events_.renderer_gone;  // the core's rule decides on a reload
  if (gone) gone(what);
}

void WebWindow::renderer_unresponsive() {
  if (asking_unresponsive_ || restarting_) return;
  if (!unresponsive_.watching()) {
    log_line("the web content of window \"" + label_ + "\" does not respond; waiting");
    ::SetTimer(window_, UNRESPONSIVE_TIMER, 1000, nullptr);
  }
  unresponsive_.report(now());
}

void WebWindow::check_unresponsive() {
  switch (unresponsive_.check(now())) {
    case UnresponsiveWatch::Verdict::Calm:
    case UnresponsiveWatch::Verdict::Waiting:
      return;
    case UnresponsiveWatch::Verdict::Recovered:
      ::KillTimer(window_, UNRESPONSIVE_TIMER);
      log_line("the web content of window \"" + label_ + "\" responds again");
      return;
    case UnresponsiveWatch::Verdict::Ask:
      break;
  }
  ::KillTimer(window_, UNRESPONSIVE_TIMER);
  asking_unresponsive_ = true;
  const bool reload = deps_.ask_reload_unresponsive ? deps_.ask_reload_unresponsive(window_)
                                                    : ask_reload_unresponsive(window_);
  asking_unresponsive_ = false;
  if (!window_) return;  // closed while the question was open
  if (reload && engine_) {
    log_line("the web content of window \"" + label_ + "\" did not respond; reloading it as asked");
    engine_->reload();
  }
}

// The web view is closed for good ("BrowserProcessExited" kind of
// ProcessFailed); a new one may use the user data folder only once every
// process of the old one is gone (the environment's BrowserProcessExited).
void WebWindow::browser_gone() {
  if (restarting_) return;
  restarting_ = true;
  unresponsive_.reset();
  if (window_) ::KillTimer(window_, UNRESPONSIVE_TIMER);
  log_line("the WebView2 browser process of window \"" + label_ + "\" ended");
}

void WebWindow::browser_exited() {
  if (!restarting_ || !window_) return;
  if (engine_) engine_->close();
  engine_.reset();
  loading_.reset();
  const auto at = now();
  std::erase_if(restarts_, [at](auto when) { return at - when >= ENGINE_RESTART_PERIOD; });
  if (restarts_.size() >= static_cast<size_t>(MAX_ENGINE_RESTARTS)) {
    return give_up(
        "the WebView2 browser process ended " + std::to_string(restarts_.size() + 1) +
        " times within " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::minutes>(ENGINE_RESTART_PERIOD).count()) +
        " minutes");
  }
  restarts_.push_back(at);
  log_line("making the web view of window \"" + label_ + "\" again");
  start_engine();
}

// Past the restarts: the user is told, and the window closes as if the user
// had closed it, which ends the run in its usual order.
void WebWindow::give_up(const std::string& why) {
  log_line(why + "; the program ends");
  if (deps_.tell_engine_failure)
    deps_.tell_engine_failure(title_, std::string(dialog_texts::ENGINE_GAVE_UP));
  // The run ends with the cause, not as a user's close would: the program's
  // exit status says it failed. Told before the window goes, whose close
  // alone would end the run as a success.
  auto ready = events_.ready;  // a copy: the core ends the run from it
  if (ready) ready(std::unexpected(why));
  if (window_) ::DestroyWindow(window_);
}

LRESULT CALLBACK WebWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WebWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
  try {
    return self->handle_message(message, wparam, lparam);
  } catch (...) {
    log_line("a window message handler threw");
    return 0;
  }
}

LRESULT WebWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_button_created_message()) {
    (void)overlay_.button_created(window_);
    return 0;
  }
  switch (message) {
    case ASK_PERMISSION_MESSAGE:
      ask_next_question();
      return 0;
    case WM_TIMER:
      if (wparam == UNRESPONSIVE_TIMER) {
        check_unresponsive();
        return 0;
      }
      break;
    case WM_SIZE:
      fit_engine();
      return 0;
    case WM_MOVE:
      if (engine_) engine_->parent_moved();
      return 0;
    case WM_ACTIVATE:
      // Activated (not minimised): the keys belong to the page.
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0 && engine_) engine_->take_focus();
      return 0;
    case WM_SETFOCUS:
      if (engine_) engine_->take_focus();
      return 0;
    case WM_GETMINMAXINFO: {
      if (min_inner_.width > 0 && min_inner_.height > 0) {
        const SIZE least = outer_size_for(min_inner_, ::GetDpiForWindow(window_), STYLE, EX_STYLE);
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = POINT{least.cx, least.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The suggested rectangle keeps the logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      destroyed();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

// The user closed the window (DefWindowProc destroys it on WM_CLOSE).
void WebWindow::destroyed() {
  ::KillTimer(window_, UNRESPONSIVE_TIMER);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  window_ = nullptr;
  if (engine_) engine_->close();
  engine_.reset();
  questions_.clear();
  auto closed = events_.closed;
  if (closed) closed();  // the core may destroy this window here; nothing of it is used after
}

}  // namespace platform::win32
