#include "platform/gtk/pixbuf.hpp"

#include <limits>

namespace platform::gtk {

GObjectPtr<GdkPixbuf> to_pixbuf(const Image& image) {
  constexpr uint32_t LIMIT = std::numeric_limits<int>::max() / 4;
  if (!image.valid() || image.width == 0 || image.height == 0 || image.width > LIMIT ||
      image.height > LIMIT) {
    return nullptr;
  }
  GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  return adopt_ref(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

Image from_pixbuf(GdkPixbuf* pixbuf) {
  Image image;
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return image;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != 0;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guint8* p = row + static_cast<ptrdiff_t>(x) * channels;
      image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guint8{255}});
    }
  }
  return image;
}

}  // namespace platform::gtk
