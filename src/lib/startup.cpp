#include "src/lib/startup.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/core/builder.hpp"
#include "platform/core/plugins.hpp"
#include "platform/core/thread.hpp"
#include "plugins/talvoro-auth/src/lib/talvoro_auth.hpp"
#include "plugins/talvoro-push/src/lib/talvoro_push.hpp"
#include "src/lib/build_settings.hpp"
#include "src/lib/capture_commands.hpp"
#include "src/lib/capture_state.hpp"
#include "src/lib/deep_link_forwarding.hpp"
#include "src/lib/identity.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/shell_threads.hpp"
#include "src/lib/sign_in.hpp"
#include "src/system_audio/stderr_line.hpp"

namespace talvoro {
namespace {

constexpr size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;
// A watchdog ends at once when its capture stops, a page-load stop within its
// lock waits; this only bounds a thread that hangs.
constexpr auto THREADS_END_LIMIT = std::chrono::seconds(10);

// Keeps the stamp in the image: nothing else reads it, and a plain read could be
// optimised away.
void touch_connect_target_stamp() {
  const volatile char* stamp = CONNECT_TARGET_STAMP;
  (void)stamp[0];
}

std::expected<platform::Context, std::string> context_on_big_stack(const ShellDeps& deps) {
  std::optional<std::expected<platform::Context, std::string>> made;
  auto thread = platform::Thread::spawn(
      "talvoro-generate-context", [&] { made = deps.make_context(); }, CONTEXT_STACK_SIZE);
  if (!thread) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  thread->join();
  if (!*made) {
    return std::unexpected("generated context failed during creation: " + made->error());
  }
  return std::move(**made);
}

// What the end of the run needs to reach after the application has gone.
struct RunStates {
  std::shared_ptr<MeetingCapture> capture = std::make_shared<MeetingCapture>();
  std::shared_ptr<ShellThreads> threads;
};

platform::Builder assemble(const ShellDeps& deps, const RunStates& states) {
  platform::Builder builder;
  builder.plugin(platform::single_instance_plugin(on_second_instance))
      .plugin(platform::opener_plugin())
      .plugin(platform::deep_link_plugin())
      .plugin(talvoro_push::plugin())
      .plugin(talvoro_auth::plugin());
  builder.manage(std::make_shared<PendingLogin>())
      .manage(states.capture)
      .manage(std::make_shared<CaptureEnvironment>(
          CaptureEnvironment{.clock = deps.clock, .make_backend = deps.audio, .spawn_thread = {}}))
      .manage(states.threads);
  builder.invoke_handler(handle_capture_command)
      .setup(setup_main_window)
      .bridge_name(std::string(BRIDGE_GLOBAL));
  return builder;
}

// The UI loop has ended and every command body has returned: the capture that
// still runs is stopped, and its watchdog (which wakes at the stop), any
// page-load stop and, through the last reference, the capture thread finish
// before the process goes on to its end.
void end_captures(const RunStates& states) {
  std::shared_ptr<audio::LoopbackCapture> taken;
  {
    platform::MutexLock lock(states.capture->mutex);
    taken = std::exchange(states.capture->slot, nullptr);
  }
  if (taken) taken->stop();
  taken.reset();  // joins the capture thread unless its watchdog holds it still
  if (!states.threads->wait_until_none(THREADS_END_LIMIT)) {
    write_stderr_line("[talvoro] exit: " + std::to_string(states.threads->running()) +
                      " capture threads did not end");
  }
}

}  // namespace

void write_stderr_line(std::string_view line) {
  audio::write_stderr_line(line);
}

void abort_startup(std::string_view message) {
  write_stderr_line(message);
  std::_Exit(STARTUP_FAILURE_STATUS);
}

int run_shell(ShellDeps deps) {
  touch_connect_target_stamp();
  auto context = context_on_big_stack(deps);
  if (!context) {
    write_stderr_line(context.error());
    return STARTUP_FAILURE_STATUS;
  }
  if (auto mismatch = check_build_identity(context->identifier, context->plugins,
                                           deps.embedded_config, deps.config_file_name)) {
    write_stderr_line(*mismatch);
    return STARTUP_FAILURE_STATUS;
  }
  RunStates states{.threads = ShellThreads::create(deps.spawn_thread)};
  auto ran = assemble(deps, states).run(std::move(*context), deps.backend);
  end_captures(states);
  if (!ran) {
    write_stderr_line("failed to start TAL:VORO shell: " + ran.error());
    return STARTUP_FAILURE_STATUS;
  }
  return 0;
}

}  // namespace talvoro
