#include "platform/gtk/display.hpp"

namespace platform::gtk {

std::string display_problem(const char* x11, const char* wayland) {
  const bool has_x11 = x11 && *x11;
  const bool has_wayland = wayland && *wayland;
  if (!has_x11 && !has_wayland)
    return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::string which;
  if (has_wayland) which = "WAYLAND_DISPLAY=" + std::string(wayland);
  if (has_x11) which += (which.empty() ? "" : ", ") + std::string("DISPLAY=") + x11;
  return "cannot open a display: " + which + " cannot be reached";
}

}  // namespace platform::gtk
