// Why GTK found no display, in words for the one error line the program prints.
#pragma once

#include <string>

namespace platform::gtk {

// `x11` and `wayland` are the values of DISPLAY and WAYLAND_DISPLAY (null when unset).
std::string display_problem(const char* x11, const char* wayland);

}  // namespace platform::gtk
