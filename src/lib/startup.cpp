#include "src/lib/startup.hpp"

#include <cstdlib>
#include <optional>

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
#include "src/lib/sign_in.hpp"
#include "src/system_audio/stderr_line.hpp"

namespace talvoro {
namespace {

constexpr size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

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

platform::Builder assemble(const ShellDeps& deps) {
  platform::Builder builder;
  builder.plugin(platform::single_instance_plugin(on_second_instance))
      .plugin(platform::opener_plugin())
      .plugin(platform::deep_link_plugin())
      .plugin(talvoro_push::plugin())
      .plugin(talvoro_auth::plugin());
  builder.manage(std::make_shared<PendingLogin>())
      .manage(std::make_shared<MeetingCapture>())
      .manage(std::make_shared<CaptureGeneration>())
      .manage(std::make_shared<CaptureExpired>())
      .manage(std::make_shared<CaptureEnvironment>(
          CaptureEnvironment{.clock = deps.clock, .make_backend = deps.audio, .spawn_thread = {}}));
  builder.invoke_handler(handle_capture_command)
      .setup(setup_main_window)
      .bridge_name(std::string(BRIDGE_GLOBAL));
  return builder;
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
  if (auto mismatch = check_windows_identity(context->identifier, context->plugins,
                                             deps.embedded_config, deps.config_file_name)) {
    write_stderr_line(*mismatch);
    return STARTUP_FAILURE_STATUS;
  }
  auto ran = assemble(deps).run(std::move(*context), deps.backend);
  if (!ran) {
    write_stderr_line("failed to start TAL:VORO shell: " + ran.error());
    return STARTUP_FAILURE_STATUS;
  }
  return 0;
}

}  // namespace talvoro
