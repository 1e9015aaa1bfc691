// From the entry point to the running UI loop.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/backend.hpp"
#include "platform/core/context.hpp"
#include "src/clock/clock.hpp"
#include "src/system_audio/loopback_capture.hpp"
#include "src/system_audio/session.hpp"

namespace talvoro {

inline constexpr int STARTUP_FAILURE_STATUS = 101;

// What the shell runs on. Production: the engine backend of this build, the
// steady clock and the system's audio; tests hand in the headless backend, a
// JumpClock and a fake audio device.
struct ShellDeps {
  std::shared_ptr<platform::Backend> backend;
  std::shared_ptr<Clock> clock;
  audio::BackendFactory audio;
  std::function<std::expected<platform::Context, std::string>()> make_context =
      generated::make_generated_context;
  std::string_view embedded_config = generated::EMBEDDED_CONFIG;
  std::string_view config_file_name = generated::CONFIG_FILE_NAME;
  // Creates the shell's own threads (capture watchdogs, page-load stops); empty
  // means platform::Thread::spawn. Tests make it fail.
  audio::ThreadSpawner spawn_thread = {};
};

// Starts the shell and runs it until its UI loop ends. Returns the exit status:
// 0, or STARTUP_FAILURE_STATUS after one line on standard error. When it
// returns, a capture that was running is stopped and its thread joined, and no
// watchdog or page-load thread of the shell runs any more.
int run_shell(ShellDeps deps);

// The executable's start: run_shell with this build's engine, clock and audio;
// the process ends with its status.
void run();

// Writes `message` as one line to standard error and ends the process with
// STARTUP_FAILURE_STATUS. For start-up failures found where no caller can report them.
[[noreturn]] void abort_startup(std::string_view message);

// Writes one line to standard error in a single write.
void write_stderr_line(std::string_view line);

}  // namespace talvoro
