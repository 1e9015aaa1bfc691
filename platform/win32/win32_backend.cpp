#include "platform/win32/win32_backend.hpp"

#include <windows.h>
// windows.h first: the shell headers rely on its definitions.
#include <objbase.h>
#include <shlobj.h>

#include <mutex>

#include "platform/core/log.hpp"
#include "platform/core/process_info.hpp"
#include "platform/core/single_instance.hpp"
#include "platform/win32/download_path.hpp"
#include "platform/win32/network_monitor.hpp"
#include "platform/win32/open_outside.hpp"
#include "platform/win32/permission_dialog.hpp"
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

  std::vector<std::string> process_args() override { return read_process_args(); }
  std::string current_dir() override { return read_current_dir(); }

  std::expected<InstanceRole, std::string> acquire_single_instance(
      const std::string& identifier, std::function<void(SecondInstance)> on_second) override {
    {
      std::lock_guard lock(instance_mutex_);
      identifier_ = identifier;
    }
    return single_instance_.acquire(identifier, {process_args(), current_dir()},
                                    std::move(on_second));
  }

  std::expected<std::unique_ptr<BackendWindow>, std::string> create_window(
      const WindowOptions& options, WindowEvents events) override {
    if (!ui_thread().on_ui_thread() || !running_) {
      return std::unexpected(std::string("windows are created on the UI thread while it runs"));
    }
    WebWindowDeps deps;
    deps.ui = ui_queue();
    deps.engine = options_.engine ? options_.engine : webview2_engine_factory();
    deps.user_data_dir = user_data_dir(identifier_);
    deps.ask_permission = options_.ask_permission ? options_.ask_permission : dialog_prompt();
    deps.tell_engine_failure =
        options_.tell_engine_failure ? options_.tell_engine_failure : show_engine_failure;
    auto window = WebWindow::create(options, std::move(events), std::move(deps));
    if (!window) return std::unexpected(window.error());
    return std::unique_ptr<BackendWindow>(std::move(*window));
  }

  bool creates_windows_later() const override { return true; }
  // WebView2 runs document scripts in frames as well.
  bool injects_into_frames() const override { return true; }

  DownloadServices* download_services() override { return &downloads_; }

  std::expected<void, std::string> open_outside(const std::string& url) override {
    return win32::open_outside(url);
  }

  // Without the Network List Manager the shell still retries on its own schedule.
  void watch_network(std::function<void(bool available)> changed) override {
    auto started = NetworkMonitor::start(std::move(changed));
    if (!started) {
      log_line("[platform] network changes are not watched: " + started.error());
      return;
    }
    network_ = std::move(*started);
  }

 protected:
  std::expected<void, std::string> open_loop() override {
    // WebView2 and the taskbar want a single-threaded apartment on the UI thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return std::unexpected(hresult_text("cannot initialise COM", com));
    // The manifest declares it for the shipped program; this covers programs
    // without one (tests) and is refused harmlessly when it is set already.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    auto wake = UiWake::create(ui_queue());
    if (!wake) {
      ::CoUninitialize();
      return std::unexpected(wake.error());
    }
    wake_ = std::move(*wake);
    running_ = true;
    return {};
  }

  UiQueue::Wake loop_wake() override { return wake_->wake(); }

  void pump() override {
    MSG message{};
    while (!quit_requested() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  // The windows have gone (the core destroyed them inside run): the wake-up's
  // window goes on its own thread, a primary takes no more second copies, and
  // the UI thread leaves its apartment.
  void close_loop() override {
    running_ = false;
    network_.reset();
    wake_.reset();
    single_instance_.release();
    ::CoUninitialize();
  }

 private:
  Win32BackendOptions options_;
  bool running_ = false;                     // UI thread only
  std::unique_ptr<UiWake> wake_;             // UI thread, while the loop runs
  std::unique_ptr<NetworkMonitor> network_;  // UI thread, while the loop runs

  std::mutex instance_mutex_;
  std::string identifier_;
  SingleInstance single_instance_;
  Win32DownloadServices downloads_;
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
