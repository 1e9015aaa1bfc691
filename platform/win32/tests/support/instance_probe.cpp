// A program on the Win32 backend with the platform's single-instance and
// deep-link plugins and nothing else: the first copy logs what later copies
// hand it; a later copy hands over its command line and ends.
//
// Environment (the test's, never the shell's): TALVORO_PROBE_LOG names the log
// file of the first copy, TALVORO_PROBE_ID the application identifier (one per test run, so that
// runs in parallel do not meet). The first copy ends after the first copy it
// hears.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/core/builder.hpp"
#include "platform/core/command.hpp"
#include "platform/core/context.hpp"
#include "platform/core/plugins.hpp"
#include "platform/win32/win32_backend.hpp"

namespace {

std::mutex LOG_MUTEX;

// The first copy's log; a later copy must not write it before it knows it is
// not the first, which is only once the run has returned.
void log_line(const std::string& line) {
  const char* path = std::getenv("TALVORO_PROBE_LOG");
  if (!path) return;
  std::lock_guard lock(LOG_MUTEX);
  if (FILE* file = std::fopen(path, "ab")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

}  // namespace

int main() {
  const char* id = std::getenv("TALVORO_PROBE_ID");
  platform::Context context;
  context.identifier = id ? id : "jp.talvoro.desktop.probe";
  context.plugins = platform::Json::parse(R"({"deep-link":{"desktop":{"schemes":["talvoro"]}}})");

  platform::Builder builder;
  builder.plugin(platform::single_instance_plugin(
      [](const platform::AppHandle& app, std::vector<std::string> args, std::string cwd) {
        std::string line = "second:";
        for (size_t i = 1; i < args.size(); ++i) line += " " + args[i];
        log_line(line);
        log_line("cwd: " + cwd);
        app.exit();
      }));
  builder.plugin(platform::deep_link_plugin());
  builder.setup([](const platform::AppHandle& app) -> std::expected<void, std::string> {
    app.listen(std::string(platform::DEEP_LINK_EVENT),
               [](const platform::Json& payload) { log_line("deep-link: " + payload.dump()); });
    log_line("ready");
    return {};
  });
  auto ran = builder.run(std::move(context), platform::win32::make_win32_backend());
  if (!ran) {
    std::fprintf(stderr, "probe: %s\n", ran.error().c_str());
    return 101;
  }
  // Only the first copy writes the log: two processes appending to one file
  // could mix their lines.
  if (*ran == platform::RunOutcome::HandedToPrimary) {
    std::printf("handed over\n");
  } else {
    log_line("finished");
  }
  return 0;
}
