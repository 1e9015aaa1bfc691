#include "platform/win32/web_window.hpp"

#include <cstdio>

#include "platform/core/origin.hpp"
#include "platform/win32/bridge_endpoint.hpp"
#include "platform/win32/icon_image.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_backend.hpp"
#include "platform/win32/win_error.hpp"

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

}  // namespace

std::string engine_failure_text(const EngineFailure& failure) {
  if (failure.runtime_missing) return runtime_missing_message();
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
  window->start_engine(options);
  return window;
}

WebWindow::WebWindow(const WindowOptions& options, WindowEvents events, WebWindowDeps deps)
    : label_(options.label),
      title_(options.title),
      min_inner_(options.min_inner_size.value_or(Size{})),
      fallback_icon_(options.icon),
      events_(std::move(events)),
      deps_(std::move(deps)),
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

  // Sizes are logical pixels: the window's own DPI turns them into real ones.
  if (options.inner_size.width > 0 && options.inner_size.height > 0) {
    const SIZE outer =
        outer_size_for(options.inner_size, ::GetDpiForWindow(window), STYLE, EX_STYLE);
    ::SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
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
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::UpdateWindow(window);
  return {};
}

void WebWindow::start_engine(const WindowOptions& options) {
  EngineSettings settings;
  settings.user_data_dir = deps_.user_data_dir;
  settings.document_scripts = options.init_scripts;
  settings.bridge_scheme = deps_.bridge_scheme;
  // Only the app's own pages may reach the bridge at all; the caller check of
  // each request comes on top.
  if (auto origin = origin_of(options.url)) settings.bridge_caller_origins.push_back(*origin);
  // The start page is the first request; later ones line up behind it.
  with_engine([url = options.url](Engine& engine) { engine.navigate(url); });
  std::weak_ptr<WebWindow*> alive = self_;
  deps_.engine(window_, settings, engine_events(),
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
  events->navigation_completed = [alive](const std::string& url, uint64_t id) {
    if (auto self = alive.lock()) (*self)->navigation_completed(url, id);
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
  return events;
}

void WebWindow::engine_made(std::expected<std::unique_ptr<Engine>, EngineFailure> made) {
  auto ready = events_.ready;  // a copy: the core may end the run from it
  if (!made) {
    waiting_.clear();
    const std::string message = engine_failure_text(made.error());
    if (deps_.tell_engine_failure) deps_.tell_engine_failure(title_, message);
    if (ready) ready(std::unexpected(message));
    return;
  }
  engine_ = std::move(*made);
  fit_engine();
  while (!waiting_.empty() && engine_) {
    auto action = std::move(waiting_.front());
    waiting_.pop_front();
    action(*engine_);
  }
  if (ready) ready({});
}

void WebWindow::with_engine(std::function<void(Engine&)> action) {
  if (engine_) return action(*engine_);
  waiting_.push_back(std::move(action));
}

void WebWindow::fit_engine() {
  if (!engine_ || !window_) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  engine_->set_bounds(client);
}

WebWindow::~WebWindow() {
  self_.reset();
  if (engine_) engine_->close();
  engine_.reset();
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

void WebWindow::set_title(const std::string& title) {
  title_ = title;
  ::SetWindowTextW(window_, to_wide(title).c_str());
}

void WebWindow::set_overlay_icon(const std::optional<OverlayIcon>& overlay) {
  if (auto set = overlay_.set(window_, overlay); !set) {
    std::fprintf(stderr, "[platform] %s\n", set.error().c_str());
  }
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
  with_engine([url](Engine& engine) { engine.navigate(url); });
  return {};
}

bool WebWindow::navigation_starting(const NavigationRequest& navigation) {
  return !events_.navigation || events_.navigation(navigation);
}

void WebWindow::content_loading(const std::string& url, uint64_t id) {
  loading_ = id;
  if (events_.page_load) events_.page_load(url, PageLoadEvent::Started);
}

// Only the end of the navigation whose content loaded is a finished load: a
// cancelled navigation completes too, without content, and may do so while
// the page before it still loads.
void WebWindow::navigation_completed(const std::string& url, uint64_t id) {
  if (loading_ != id) return;
  loading_.reset();
  if (events_.page_load) events_.page_load(url, PageLoadEvent::Finished);
}

// The engine says which document asks; the core decides.
void WebWindow::permission(const EnginePermission& request, PermissionSettle settle) {
  if (!events_.permission) return settle(false);
  events_.permission(PermissionRequest{origin_of(request.url).value_or(""), request.kinds},
                     std::move(settle));
}

void WebWindow::ask_permission(const PermissionRequest& request, PermissionAnswer answer) {
  if (!deps_.ask_permission || !window_) return answer(std::nullopt);
  deps_.ask_permission(window_, request, std::move(answer));
}

// Whether to reload is the core's rule (it writes the log line too).
void WebWindow::renderer_gone(const std::string& what) {
  auto gone = events_.renderer_gone;  // a copy: the core may reload from it
  if (gone) gone(what);
}

void WebWindow::reload() {
  with_engine([](Engine& engine) { engine.reload(); });
}

LRESULT CALLBACK WebWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WebWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
  try {
    return self->handle_message(message, wparam, lparam);
  } catch (...) {
    std::fprintf(stderr, "[platform] a window message handler threw\n");
    return 0;
  }
}

LRESULT WebWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_button_created_message()) {
    (void)overlay_.button_created(window_);
    return 0;
  }
  switch (message) {
    case WM_SIZE:
      fit_engine();
      return 0;
    case WM_MOVE:
      if (engine_) engine_->parent_moved();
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
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  window_ = nullptr;
  if (engine_) engine_->close();
  engine_.reset();
  waiting_.clear();
  auto closed = events_.closed;
  if (closed) closed();  // the core may destroy this window here; nothing of it is used after
}

}  // namespace platform::win32
