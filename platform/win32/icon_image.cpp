/*
 * Converts between straight RGBA images and Win32 icons, in both directions through 32-bit
 * top-down DIBs whose bytes are in BGRA order. Making an icon fills a colour bitmap and an empty
 * mask and lets the system combine them; reading one back fetches the colour bitmap's pixels and
 * ignores the mask. Red and blue trade places each way, so the two functions have to agree on the
 * byte order.
 */
#include "platform/win32/icon_image.hpp"

#include <cstring>
#include <vector>

#include "platform/win32/win_error.hpp"

namespace platform::win32 {
namespace {

BITMAPINFO top_down_32(uint32_t width, uint32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // negative: rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

std::expected<UniqueIcon, std::string> icon_from_image(const Image& image) {
  if (!image.valid() || image.width == 0 || image.height == 0) {
    return std::unexpected(std::string("the icon image is empty or its size does not match"));
  }
  BITMAPINFO info = top_down_32(image.width, image.height);
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  // The pixel memory behind `bits` belongs to the bitmap, so `color` has to stay alive while the
  // loop below writes to it.
  UniqueBitmap color(::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  ::ReleaseDC(nullptr, screen);
  if (!color || !bits) return std::unexpected(last_error_text("cannot create the icon's bitmap"));
  auto* out = static_cast<uint8_t*>(bits);
  // The cast makes the multiplication run in size_t rather than in the 32-bit type of the
  // dimensions.
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  for (size_t i = 0; i < pixels; ++i) {
    out[4 * i + 0] = image.rgba[4 * i + 2];  // DIBs are BGRA
    out[4 * i + 1] = image.rgba[4 * i + 1];
    out[4 * i + 2] = image.rgba[4 * i + 0];
    out[4 * i + 3] = image.rgba[4 * i + 3];
  }
  // The alpha channel decides; an all-zero AND mask lets it.
  const size_t mask_row = ((image.width + 15) / 16) * 2;
  // CreateBitmap expects each 1-bit row padded to 16 bits. A width of 17 gives (17 + 15) / 16 = 2
  // words, so 4 bytes a row, and 17 such rows take 68 bytes.
  std::vector<uint8_t> mask_bits(mask_row * image.height, 0);
  UniqueBitmap mask(::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1,
                                   1, mask_bits.data()));
  if (!mask) return std::unexpected(last_error_text("cannot create the icon's mask"));
  ICONINFO icon{};
  icon.fIcon = TRUE;
  icon.hbmColor = color.get();
  icon.hbmMask = mask.get();
  // The system copies both bitmaps into the icon, so `color` and `mask` can be deleted on return.
  UniqueIcon made(::CreateIconIndirect(&icon));
  if (!made) return std::unexpected(last_error_text("cannot create the icon"));
  return made;
}

std::expected<Image, std::string> image_from_icon(HICON icon) {
  ICONINFO parts{};
  if (!::GetIconInfo(icon, &parts)) return std::unexpected(last_error_text("GetIconInfo"));
  // GetIconInfo makes new bitmaps that the caller must delete. A monochrome icon has no colour
  // bitmap and ends in the error below.
  UniqueBitmap color(parts.hbmColor);
  UniqueBitmap mask(parts.hbmMask);
  BITMAP shape{};
  if (!color || !::GetObjectW(color.get(), sizeof(shape), &shape)) {
    return std::unexpected(std::string("the icon has no colour bitmap"));
  }
  Image image;
  image.width = static_cast<uint32_t>(shape.bmWidth);
  image.height = static_cast<uint32_t>(shape.bmHeight);
  BITMAPINFO info = top_down_32(image.width, image.height);
  // Four bytes a pixel keep every row 32-bit aligned, so the rows follow each other without
  // padding.
  std::vector<uint8_t> bgra(static_cast<size_t>(image.width) * image.height * 4);
  HDC screen = ::GetDC(nullptr);
  const int rows =
      ::GetDIBits(screen, color.get(), 0, image.height, bgra.data(), &info, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  if (rows != static_cast<int>(image.height)) return std::unexpected(last_error_text("GetDIBits"));
  image.rgba.resize(bgra.size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    image.rgba[i + 0] = bgra[i + 2];
    image.rgba[i + 1] = bgra[i + 1];
    image.rgba[i + 2] = bgra[i + 0];
    image.rgba[i + 3] = bgra[i + 3];
  }
  return image;
}

}  // namespace platform::win32
