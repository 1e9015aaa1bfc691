// A build without a display engine: the shell runs, shows nothing and answers no
// page (used by sanitizer builds and machines without GTK).
#include "platform/headless/headless.hpp"
#include "src/backends/default_backends.hpp"

#include <unistd.h>
#include <cstdio>

namespace talvoro {
namespace {

std::vector<std::string> own_command_line() {
  std::string raw;
  if (FILE* in = std::fopen("/proc/self/cmdline", "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) raw.append(buffer, n);
    std::fclose(in);
  }
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') {
      args.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

}  // namespace

std::shared_ptr<platform::Backend> default_platform_backend() {
  char cwd[4096];
  std::string dir = getcwd(cwd, sizeof cwd) ? cwd : "/";
  return std::make_shared<platform::headless::HeadlessBackend>(
      std::make_shared<platform::headless::System>(), own_command_line(), dir);
}

}  // namespace talvoro
