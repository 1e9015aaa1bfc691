// The in-process backend for tests. The test plays the page, the engine and the
// operating system: it invokes commands as a page of a given URL, asks the
// navigation hook, reports page loads, starts copies of the program and reads
// back what the program did to its windows and what it opened outside.
//
// Like the real engines, every hook and every window request runs on one UI
// thread: the thread that called Backend::run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/backend.hpp"
#include "platform/core/command_fwd.hpp"
#include "platform/core/json.hpp"
#include "platform/core/thread.hpp"

namespace platform::headless {

// What the program did to one window, as the test sees it.
struct WindowState {
  WindowOptions options;
  std::string title;
  std::optional<Image> overlay;
  std::string overlay_description;                    // of the overlay shown, empty without one
  std::vector<std::optional<Image>> overlay_history;  // every set or removal, in order
  std::vector<std::string> title_history;
  int focus_count = 0;
  int unminimize_count = 0;
  int reload_count = 0;
  std::vector<std::string> navigations;      // programmatic navigations, in order
  std::vector<std::string> requests;         // every window request, in order (for ordering checks)
  std::vector<PermissionRequest> questions;  // every native permission question, in order
  // Alternative content shown in place of failed loads, in order: (URL, HTML).
  std::vector<std::pair<std::string, std::string>> alternate_contents;
  bool closed = false;
};

// The system's download folder and the notices shown, as the test plays them.
class HeadlessDownloads final : public DownloadServices {
 public:
  // nullopt: the system has no download folder.
  void set_folder(std::optional<std::string> folder);
  void set_engine_tells_user(bool tells);
  std::vector<DownloadNotice> notices() const;

  std::expected<std::string, std::string> download_folder() override;
  bool engine_tells_user() const override;
  std::expected<void, std::string> notify(const DownloadNotice& notice, const std::string& app_name,
                                          const Image& icon) override;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> folder_ = "/home/user/Downloads";
  bool engine_tells_ = false;
  std::vector<DownloadNotice> notices_;
};

// The operating system shared by every copy of the program in one test.
class System {
 public:
  std::vector<std::string> opened() const;
  void clear_opened();
  // While set, opening a URL outside fails with this text (the URL is still recorded).
  void fail_opens(std::optional<std::string> error);

  std::expected<void, std::string> open(const std::string& url);
  // Returns false when `identifier` already has a live primary, after handing it `second`.
  bool claim_or_forward(const std::string& identifier, const void* owner,
                        std::function<void(SecondInstance)> on_second, SecondInstance second);
  void release(const std::string& identifier, const void* owner);

  HeadlessDownloads downloads;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> open_error_;
  struct Primary {
    const void* owner;
    std::shared_ptr<std::function<void(SecondInstance)>> on_second;
  };
  std::map<std::string, Primary> primaries_;
};

class HeadlessBackend final : public Backend, public std::enable_shared_from_this<HeadlessBackend> {
 public:
  HeadlessBackend(std::shared_ptr<System> system, std::vector<std::string> args,
                  std::string cwd = "/");
  ~HeadlessBackend() override;

  // Backend
  std::vector<std::string> process_args() override { return args_; }
  std::string current_dir() override { return cwd_; }
  std::expected<InstanceRole, std::string> acquire_single_instance(
      const std::string& identifier, std::function<void(SecondInstance)> on_second) override;
  std::expected<std::unique_ptr<BackendWindow>, std::string> create_window(
      const WindowOptions& options, WindowEvents events) override;
  bool creates_windows_later() const override { return windows_later_; }
  std::expected<void, std::string> open_outside(const std::string& url) override;
  DownloadServices* download_services() override { return &system_->downloads; }
  void watch_network(std::function<void(bool available)> changed) override;

  // The test's side. Each call waits for the UI thread (at most `timeout`).
  static constexpr auto TIMEOUT = std::chrono::seconds(30);
  // Waits until the setup routine has returned and the UI loop runs; false when
  // the loop ended (or the program did, see program_ended) first, or on timeout.
  bool wait_running(std::chrono::milliseconds timeout = TIMEOUT);
  // The program using this backend has returned from its main: nothing runs
  // the loop any more, and a waiter in wait_running gives up at once.
  void program_ended();
  // A call from a page at `page_url` in window `label`, with JSON arguments or a
  // raw body. A call whose answer does not come within TIMEOUT, or that the
  // loop drops at its end, answers with an error value.
  Reply invoke(const std::string& label, const std::string& page_url, const std::string& command,
               Json args);
  // The same with no arguments (an empty object).
  Reply invoke(const std::string& label, const std::string& page_url, const std::string& command);
  // The same call without waiting for its answer, which `on_reply` gets on the
  // thread that answers. False when the loop does not run.
  bool invoke_async(const std::string& label, const std::string& page_url,
                    const std::string& command, Json args, std::function<void(Reply)> on_reply);
  // The same call with a raw body, sent as the engine would (a POST from the
  // page's own origin) through the core's page-call pipeline.
  Reply invoke_body(const std::string& label, const std::string& page_url,
                    const std::string& command, std::string_view body);
  // A page call exactly as an engine hands it over, and the HTTP response the
  // core sends back; nullopt when none came within TIMEOUT or the loop dropped it.
  std::optional<HttpResponse> page_call(const std::string& label, PageCallRequest request);
  // Asks the window's navigation hook; nullopt when there is no such window.
  std::optional<bool> navigation(const std::string& label, const std::string& url);
  std::optional<bool> navigation(const std::string& label, const NavigationRequest& request);
  void page_load(const std::string& label, const std::string& url, PageLoadEvent kind);
  // A main-frame load of window `label` failed, as the engine reports it.
  void load_failure(const std::string& label, const LoadFailure& failure);
  // The system's network came (true) or went (false); false when nothing watches it.
  bool network_changed(bool available);
  // The window's web content process went away.
  void renderer_gone(const std::string& label, const std::string& reason);
  void new_window_request(const std::string& label, const std::string& url,
                          bool user_gesture = true);
  // A download the page starts in window `label`, and the window's answer
  // (nullopt when there is no such window); its end, as the engine reports it.
  std::optional<std::expected<DownloadTarget, std::string>> download(
      const std::string& label, const DownloadRequest& request);
  void download_ended(const std::string& label, const DownloadEnd& end);
  // A page's permission request. Settled at once: its answer; put to the user
  // (a question in WindowState::questions): nullopt, and the answer arrives
  // through answer_question, in permission_answers.
  std::optional<bool> permission_request(const std::string& label,
                                         const PermissionRequest& request);
  // The user answers the oldest open question of window `label`.
  void answer_question(const std::string& label, std::optional<bool> allow);
  // Settles of permission requests in the order they came (any window).
  std::vector<bool> permission_answers();
  // While set, windows become ready only when release_windows is called
  // (an engine that creates its web views asynchronously); set before run.
  void create_windows_later(bool later);
  // Reports every window created so far as ready, or as failed with `error`.
  void release_windows(std::optional<std::string> error = std::nullopt);
  void close_window(const std::string& label);
  // Runs everything queued to the UI thread so far, then returns.
  void flush();
  std::optional<WindowState> window(const std::string& label);
  std::vector<std::string> window_labels();
  std::shared_ptr<System> system() const { return system_; }

 protected:
  std::expected<void, std::string> open_loop() override { return {}; }
  UiQueue::Wake loop_wake() override;
  void pump() override;
  void close_loop() override;

 private:
  class Window;
  struct WindowSlot {
    WindowEvents events;
    WindowState state;
    bool released = false;  // readiness reported (create_windows_later)
  };
  // Runs `fn` on the UI thread and waits for it, at most TIMEOUT; false when the
  // loop is gone or dropped the task, or the wait timed out. `fn` owns all it
  // uses: after a timeout it may still run, when the caller is long gone.
  bool on_ui_and_wait(std::function<void()> fn);
  WindowSlot* slot(const std::string& label);  // UI thread only
  // Runs `action` with window `label` on the UI thread, if it is open, and waits.
  void on_with_window(const std::string& label, std::function<void(WindowSlot&)> action);

  std::shared_ptr<System> system_;
  std::vector<std::string> args_;
  std::string cwd_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;  // the queue has tasks for the loop
  bool running_ = false;
  bool ended_ = false;
  std::map<std::string, std::shared_ptr<WindowSlot>> windows_;  // guarded by mutex_
  // UI thread only.
  std::map<std::string, std::deque<PermissionAnswer>> open_questions_;
  std::vector<bool> permission_answers_;       // guarded by mutex_
  std::function<void(bool)> network_watcher_;  // UI thread only
  bool windows_later_ = false;
  std::optional<std::string> identifier_;
};

// One copy of the program, running `main` (given the copy's backend) on a thread
// of its own, which becomes that copy's UI thread.
class Process {
 public:
  using Main = std::function<int(std::shared_ptr<HeadlessBackend>)>;
  static std::unique_ptr<Process> start(std::shared_ptr<System> system,
                                        std::vector<std::string> args, Main main,
                                        std::string cwd = "/");
  Process() = default;
  ~Process();  // quits the UI loop and joins
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  HeadlessBackend& backend() { return *backend_; }
  std::shared_ptr<HeadlessBackend> backend_ptr() { return backend_; }
  // Waits for the program to end and returns its exit status.
  int wait();
  bool finished() const;
  // Waits until the program is running its UI loop, or has ended.
  bool wait_running_or_ended(std::chrono::milliseconds timeout = HeadlessBackend::TIMEOUT);

 private:
  std::shared_ptr<HeadlessBackend> backend_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::optional<int> exit_code_;
};

}  // namespace platform::headless
