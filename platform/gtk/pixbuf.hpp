// Images of the platform as GdkPixbufs.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/core/image.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {

// Null for an empty or inconsistent image.
GObjectPtr<GdkPixbuf> to_pixbuf(const Image& image);

// The pixbuf as straight RGBA (pixbufs without alpha come out opaque).
Image from_pixbuf(GdkPixbuf* pixbuf);

}  // namespace platform::gtk
