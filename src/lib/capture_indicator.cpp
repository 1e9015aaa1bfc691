#include "src/lib/capture_indicator.hpp"

#include <string>

#include "src/lib/main_window.hpp"

namespace talvoro {

platform::Image capture_overlay_image() {
  constexpr uint32_t SIZE = 16;
  platform::Image image{SIZE, SIZE, std::vector<uint8_t>(SIZE * SIZE * 4, 0)};
  for (uint32_t r = 0; r < SIZE; ++r) {
    for (uint32_t c = 0; c < SIZE; ++c) {
      const float dr = static_cast<float>(r) - 7.5f;
      const float dc = static_cast<float>(c) - 7.5f;
      if (dr * dr + dc * dc > 49.0f) continue;
      uint8_t* pixel = &image.rgba[(r * SIZE + c) * 4];
      pixel[0] = 0xE0;
      pixel[1] = 0x20;
      pixel[2] = 0x20;
      pixel[3] = 0xFF;
    }
  }
  return image;
}

void set_capture_indicator(const platform::AppHandle& app, MeetingCapture& /*capture*/, bool on) {
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  std::string title = on ? std::string(CAPTURE_TITLE_PREFIX) : std::string();
  title += PRODUCT_TITLE;
  (void)window->set_title(std::move(title));
  std::optional<platform::OverlayIcon> overlay;
  if (on)
    overlay =
        platform::OverlayIcon{capture_overlay_image(), std::string(CAPTURE_OVERLAY_DESCRIPTION)};
  (void)window->set_overlay_icon(std::move(overlay));
}

}  // namespace talvoro
