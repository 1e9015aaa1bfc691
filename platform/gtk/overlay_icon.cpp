#include "platform/gtk/overlay_icon.hpp"

#include <algorithm>
#include <cstddef>

namespace platform::gtk {
namespace {

Image transparent_square(uint32_t size) {
  return Image{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4, 0)};
}

// Source-over for straight alpha, in integers scaled by 255.
void blend(const uint8_t* top, uint8_t* under) {
  const uint32_t top_a = top[3];
  const uint32_t under_a = under[3];
  const uint32_t out_a255 = top_a * 255 + under_a * (255 - top_a);  // alpha * 255
  if (out_a255 == 0) {
    std::fill(under, under + 4, uint8_t{0});
    return;
  }
  for (int c = 0; c < 3; ++c) {
    const uint32_t premultiplied = top[c] * top_a * 255 + under[c] * under_a * (255 - top_a);
    under[c] = static_cast<uint8_t>((premultiplied + out_a255 / 2) / out_a255);
  }
  under[3] = static_cast<uint8_t>((out_a255 + 127) / 255);
}

}  // namespace

Image composite_badge(const Image& base, const Image& badge) {
  Image out = base.valid() && base.width > 0 && base.height > 0
                  ? base
                  : transparent_square(BADGE_BASE_SIZE);
  if (!badge.valid() || badge.width == 0 || badge.height == 0) return out;
  const uint32_t width = std::min(badge.width, out.width);
  const uint32_t height = std::min(badge.height, out.height);
  // Bottom-right alignment: the badge's own bottom-right part is what stays.
  for (uint32_t y = 0; y < height; ++y) {
    const size_t badge_row = badge.height - height + y;
    const size_t out_row = out.height - height + y;
    for (uint32_t x = 0; x < width; ++x) {
      const size_t badge_col = badge.width - width + x;
      const size_t out_col = out.width - width + x;
      blend(&badge.rgba[(badge_row * badge.width + badge_col) * 4],
            &out.rgba[(out_row * out.width + out_col) * 4]);
    }
  }
  return out;
}

}  // namespace platform::gtk
