#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Straight (non-premultiplied) RGBA pixels, rows top to bottom, 4 bytes a pixel.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;

  bool valid() const { return rgba.size() == static_cast<size_t>(width) * height * 4; }
  friend bool operator==(const Image&, const Image&) = default;
};

}  // namespace platform
