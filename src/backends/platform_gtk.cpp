#include "platform/gtk/gtk_backend.hpp"
#include "src/backends/default_backends.hpp"

namespace talvoro {

std::shared_ptr<platform::Backend> default_platform_backend() {
  return platform::gtk::make_gtk_backend();
}

}  // namespace talvoro
