// A pollable input stream over bytes that hands out at most `slice` bytes per
// read, so that whoever reads it in large buffers still gets the bytes in
// pieces of a chosen size. Reads never block and never fail; the bytes are
// referenced, not copied.
#pragma once

#include <gio/gio.h>

#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {

GObjectPtr<GInputStream> sliced_input_stream(GBytes* bytes, gsize slice);

}  // namespace platform::gtk
