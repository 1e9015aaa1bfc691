#include "platform/win32/win32_backend.hpp"
#include "src/backends/default_backends.hpp"

namespace talvoro {

std::shared_ptr<platform::Backend> default_platform_backend() {
  return platform::win32::make_win32_backend();
}

}  // namespace talvoro
