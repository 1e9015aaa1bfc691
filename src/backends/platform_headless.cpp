// A build without a display engine: the shell runs, shows nothing and answers no
// page (used by sanitizer builds and machines without GTK).
#include "platform/core/process_info.hpp"
#include "platform/headless/headless.hpp"
#include "src/backends/default_backends.hpp"

namespace talvoro {

std::shared_ptr<platform::Backend> default_platform_backend() {
  std::string dir = platform::read_current_dir();
  return std::make_shared<platform::headless::HeadlessBackend>(
      std::make_shared<platform::headless::System>(), platform::read_process_args(),
      dir.empty() ? "/" : dir);
}

}  // namespace talvoro
