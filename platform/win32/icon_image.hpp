// Platform images (straight RGBA, rows top to bottom) as Win32 icons.
#pragma once

#include <windows.h>

#include <cstddef>  // image.hpp uses size_t without including it
#include <expected>
#include <string>

#include "platform/core/image.hpp"
#include "platform/win32/handles.hpp"

namespace platform::win32 {

// A 32-bit icon of the image's size with its alpha channel.
std::expected<UniqueIcon, std::string> icon_from_image(const Image& image);

// The icon's pixels again (for tests and checks): straight RGBA.
std::expected<Image, std::string> image_from_icon(HICON icon);

}  // namespace platform::win32
