#include "src/lib/capture_guard.hpp"

#include "src/lib/capture_commands.hpp"
#include "src/lib/flags.hpp"
#include "src/lib/shell_threads.hpp"
#include "src/lib/startup.hpp"

namespace talvoro {

void on_main_page_load(const platform::AppHandle& app, const std::string& /*url*/,
                       platform::PageLoadEvent kind) {
  if (kind == platform::PageLoadEvent::Finished) {
    PAGE_EVER_LOADED.store(true);
    return;
  }
  // The stop takes the capture locks and may join the capture thread: never on
  // the UI thread.
  auto* threads = app.try_state<ShellThreads>();
  if (!threads) return;
  auto started = threads->start("", [app] { stop_capture_now(app, std::nullopt); });
  if (!started) {
    // Stopping inline would block the UI thread on the capture's locks and join.
    write_stderr_line("[talvoro] page load: the capture was not stopped: " + started.error());
  }
}

}  // namespace talvoro
