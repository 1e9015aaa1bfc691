// A running copy of the whole shell on the headless backend, for integration
// tests: the test plays the page, the engine, the audio device and the OS.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/command.hpp"
#include "platform/core/context.hpp"
#include "platform/headless/headless.hpp"
#include "src/clock/clock.hpp"
#include "src/system_audio/loopback_capture.hpp"
#include "src/system_audio/session.hpp"

namespace talvoro::testing {

// A page of the default build's web app origin.
inline constexpr const char* APP_PAGE = "https://app.talvoro.jp/meetings";

struct ShellOptions {
  std::vector<std::string> args = {"/usr/bin/talvoro-desktop"};
  std::string cwd = "/home/user";
  std::shared_ptr<Clock> clock{};  // default: a fresh JumpClock
  audio::BackendFactory audio{};   // default: a session that never opens
  // Changes the generated context before start-up (e.g. grants a test needs).
  std::function<void(platform::Context&)> edit_context{};
  // Creates the shell's watchdog and page-load threads (default: real threads).
  audio::ThreadSpawner spawn_thread{};
};

class Shell {
 public:
  // Starts the shell and waits until its UI loop runs (or it has ended).
  static std::unique_ptr<Shell> start(std::shared_ptr<platform::headless::System> system,
                                      ShellOptions options = {});
  ~Shell();

  platform::headless::HeadlessBackend& backend() { return process_->backend(); }
  platform::headless::System& system() { return *system_; }
  bool running() { return !process_->finished(); }

  platform::Reply invoke(const std::string& command, platform::Json args = platform::Json::object(),
                         const std::string& page = APP_PAGE, const std::string& window = "main");
  // The main window's navigation hook's answer for `url`.
  bool navigate(const std::string& url);
  void load_started(const std::string& url = APP_PAGE);
  void load_finished(const std::string& url = APP_PAGE);
  platform::headless::WindowState main_window();

  // Ends the UI loop and returns the exit status.
  int quit();
  // Waits for the program to end by itself and returns its exit status.
  int wait();

 private:
  std::shared_ptr<platform::headless::System> system_;
  std::unique_ptr<platform::headless::Process> process_;
};

// Threads of this process whose name begins with `prefix` ("" counts them all).
// Linux keeps the first 15 bytes of a name, Windows all of it.
int threads_named(std::string_view prefix);

// Clears the process-wide one-way flags, so each test starts like a fresh process.
void reset_process_flags();

// Reply helpers for assertions.
bool is_json(const platform::Reply& reply, const platform::Json& value);
std::optional<platform::Json> json_of(const platform::Reply& reply);
std::optional<std::vector<uint8_t>> bytes_of(const platform::Reply& reply);
std::optional<std::string> error_of(const platform::Reply& reply);  // the error string
std::string describe(const platform::Reply& reply);

}  // namespace talvoro::testing
