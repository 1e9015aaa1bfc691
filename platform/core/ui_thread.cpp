#include "platform/core/ui_thread.hpp"

#include <cstdlib>
#include <string>

#include "platform/core/log.hpp"

namespace platform {

void UiThreadChecker::check(const char* function) const {
  if (on_ui_thread()) return;
  log_line(std::string("[platform] ") + function + " was called off the UI thread");
  std::abort();
}

}  // namespace platform
