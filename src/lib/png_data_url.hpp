// A small RGBA image as a data: URL of a PNG, for pages the shell writes itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/image.hpp"

namespace talvoro {

// The PNG file of `image` (8-bit RGBA, not interlaced), its image data in
// stored (uncompressed) deflate blocks: a window icon is a few kilobytes, and
// this needs no compression library. Empty for an image that is not valid.
std::vector<uint8_t> encode_png(const platform::Image& image);

// "data:image/png;base64,..."; empty for an image that is not valid.
std::string png_data_url(const platform::Image& image);

}  // namespace talvoro
