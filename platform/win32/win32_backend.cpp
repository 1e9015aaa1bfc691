#include "platform/win32/win32_backend.hpp"

#include <windows.h>
// windows.h first: the shell headers rely on its definitions.
#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <mutex>

#include "platform/core/process_info.hpp"
#include "platform/win32/open_outside.hpp"
#include "platform/win32/permission_dialog.hpp"
#include "platform/win32/single_instance.hpp"
#include "platform/win32/task_dialogs.hpp"
#include "platform/win32/ui_queue.hpp"
#include "platform/win32/web_window.hpp"
#include "platform/win32/webview2_engine.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {
namespace {

// %LOCALAPPDATA%\<identifier>: the web view's profile, cache and storage.
std::wstring user_data_dir(const std::string& identifier) {
  wchar_t* base = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base))) {
    ::CoTaskMemFree(base);
    return {};
  }
  std::wstring dir = base;
  ::CoTaskMemFree(base);
  return dir + L"\\" + to_wide(identifier.empty() ? std::string("platform") : identifier);
}

class Win32Backend final : public Backend {
 public:
  explicit Win32Backend(Win32BackendOptions options) : options_(std::move(options)) {}
  ~Win32Backend() override {
    std::lock_guard lock(instance_mutex_);
    primary_.reset();
  }

  std::vector<std::string> process_args() override { return read_process_args(); }
  std::string current_dir() override { return read_current_dir(); }

  std::expected<InstanceRole, std::string> acquire_single_instance(
      const std::string& identifier, std::function<void(SecondInstance)> on_second) override {
    std::lock_guard lock(instance_mutex_);
    if (primary_) return std::unexpected(std::string("this copy is already the primary"));
    identifier_ = identifier;
    auto names = instance_names_for(identifier);
    if (!names) return std::unexpected("single instance: " + names.error());
    auto claim =
        claim_instance(*names, SecondInstance{process_args(), current_dir()}, std::move(on_second));
    if (!claim) return std::unexpected("single instance: " + claim.error());
    primary_ = std::move(claim->primary);
    return claim->role;
  }

  std::expected<void, std::string> run(
      const std::function<std::expected<void, std::string>()>& setup) override {
    if (started_.exchange(true)) return std::unexpected(std::string("the UI loop runs only once"));
    // WebView2 and the taskbar want a single-threaded apartment on the UI thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return std::unexpected(hresult_text("cannot initialise COM", com));
    // The manifest declares it for the shipped program; this covers programs
    // without one (tests) and is refused harmlessly when it is set already.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    auto queue = UiQueue::create();
    if (!queue) {
      ::CoUninitialize();
      return std::unexpected(queue.error());
    }
    {
      std::lock_guard lock(ui_mutex_);
      ui_ = *queue;
    }
    ui_thread_ = ::GetCurrentThreadId();
    running_ = true;
    auto ready = setup();
    if (ready && !quit_.load()) pump();
    end();
    return ready;
  }

  void quit() override {
    quit_.store(true);
    // The loop may be waiting for a message: a posted routine wakes it.
    (void)post([] { ::PostQuitMessage(0); });
  }

  std::expected<void, std::string> post(std::function<void()> task) override {
    std::shared_ptr<UiQueue> ui;
    {
      std::lock_guard lock(ui_mutex_);
      ui = ui_;
    }
    if (!ui) return std::unexpected(std::string("the UI loop is not running"));
    return ui->post(std::move(task));
  }

  std::expected<std::unique_ptr<BackendWindow>, std::string> create_window(
      const WindowSpec& spec, WindowEvents events) override {
    if (::GetCurrentThreadId() != ui_thread_ || !running_) {
      return std::unexpected(std::string("windows are created on the UI thread while it runs"));
    }
    WindowServices services;
    services.ui = ui_;
    services.engine = options_.engine ? options_.engine : webview2_engine_factory();
    services.user_data_dir = user_data_dir(identifier_);
    services.ask_permission = options_.ask_permission ? options_.ask_permission : dialog_prompt();
    services.tell_engine_failure =
        options_.tell_engine_failure ? options_.tell_engine_failure : show_engine_failure;
    auto window = WebWindow::create(spec, std::move(events), std::move(services));
    if (!window) return std::unexpected(window.error());
    return std::unique_ptr<BackendWindow>(std::move(*window));
  }

  bool creates_windows_later() const override { return true; }
  // WebView2 runs document scripts in frames as well.
  bool injects_into_frames() const override { return true; }

  std::expected<void, std::string> open_outside(const std::string& url) override {
    return win32::open_outside(url);
  }

 private:
  void pump() {
    MSG message{};
    while (!quit_.load() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  void end() {
    running_ = false;
    std::shared_ptr<UiQueue> ui;
    {
      std::lock_guard lock(ui_mutex_);
      ui = std::move(ui_);
    }
    if (ui) ui->close();
    std::lock_guard lock(instance_mutex_);
    primary_.reset();
  }

  Win32BackendOptions options_;
  std::atomic<bool> started_{false};
  std::atomic<bool> quit_{false};
  DWORD ui_thread_ = 0;
  bool running_ = false;  // UI thread only

  std::mutex ui_mutex_;
  std::shared_ptr<UiQueue> ui_;

  std::mutex instance_mutex_;
  std::string identifier_;
  std::unique_ptr<PrimaryInstance> primary_;
};

}  // namespace

std::string runtime_missing_message() {
  return "Microsoft Edge WebView2 "
         "ランタイムがインストールされていないため、画面を表示できません。" +
         std::string(RUNTIME_PAGE) + " から入手してインストールしてください。";
}

std::shared_ptr<platform::Backend> make_win32_backend(Win32BackendOptions options) {
  return std::make_shared<Win32Backend>(std::move(options));
}

}  // namespace platform::win32
