// Linux desktops have no taskbar overlay, so the overlay becomes a badge drawn
// into the window icon itself.
#pragma once

#include <cstddef>  // image.hpp uses size_t without including it

#include "platform/core/image.hpp"

namespace platform::gtk {

// The size of the icon a badge is drawn on when the window has no icon.
inline constexpr uint32_t BADGE_BASE_SIZE = 32;

// `badge` drawn over the bottom-right corner of `base` ("over" compositing of
// straight-alpha pixels); the parts of a badge larger than the base are cut off.
// An invalid base is taken as a transparent BADGE_BASE_SIZE square; an invalid
// badge leaves the base as it is.
Image composite_badge(const Image& base, const Image& badge);

}  // namespace platform::gtk
