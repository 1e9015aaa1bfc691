#include <cstdlib>
#include "src/backends/default_backends.hpp"

#include "src/lib/startup.hpp"

namespace talvoro {

void run() {
  const int status = run_shell(ShellDeps{
      .backend = default_platform_backend(),
      .clock = steady_clock(),
      .audio = default_audio_backend_factory(),
  });
  if (status != 0) std::exit(status);
}

}  // namespace talvoro
