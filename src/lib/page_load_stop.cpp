#include "src/lib/page_load_stop.hpp"

#include <atomic>

#include "src/lib/capture_commands.hpp"
#include "src/lib/flags.hpp"
#include "src/lib/shell_threads.hpp"
#include "src/lib/startup.hpp"

namespace talvoro {
namespace {

std::atomic<int> PAGE_LOAD_STOPS_RUNNING{0};

}  // namespace

int page_load_stops_running() {
  return PAGE_LOAD_STOPS_RUNNING.load();
}

void on_main_page_load(const platform::AppHandle& app, const std::string& /*url*/,
                       platform::PageLoadEvent kind) {
  if (kind == platform::PageLoadEvent::Finished) {
    PAGE_EVER_LOADED.store(true);
    return;
  }
  // A failed load was reported Started first, which stopped the capture then;
  // its end is neither a load that finished nor a new one.
  if (kind != platform::PageLoadEvent::Started) return;
  // The stop takes the capture locks and may join the capture thread: never on
  // the UI thread.
  auto* threads = app.try_state<ShellThreads>();
  if (!threads) return;
  PAGE_LOAD_STOPS_RUNNING.fetch_add(1);
  auto started = threads->start("", [app] {
    stop_capture_now(app, std::nullopt);
    PAGE_LOAD_STOPS_RUNNING.fetch_sub(1);
  });
  if (!started) {
    PAGE_LOAD_STOPS_RUNNING.fetch_sub(1);
    // Stopping inline would block the UI thread on the capture's locks and join.
    write_stderr_line("[talvoro] page load: the capture was not stopped: " + started.error());
  }
}

}  // namespace talvoro
