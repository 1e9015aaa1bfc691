#include "src/lib/capture_indicator.hpp"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

bool lit(const platform::Image& image, int r, int c) {
  const uint8_t* p = &image.rgba[static_cast<size_t>(r * 16 + c) * 4];
  if (p[0] == 0xE0 && p[1] == 0x20 && p[2] == 0x20 && p[3] == 0xFF) return true;
  EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) << r << "," << c;
  return false;
}

TEST(CaptureIndicator, TitlePrefixBytes) {
  EXPECT_EQ(CAPTURE_TITLE_PREFIX.size(), 36u);
  EXPECT_EQ(CAPTURE_TITLE_PREFIX,
            "\xE2\x97\x8F PC \xE3\x81\xAE\xE9\x9F\xB3\xE3\x82\x92\xE5\x8F\x96\xE3\x82\x8A\xE8\xBE"
            "\xBC\xE3\x81\xBF\xE4\xB8\xAD \xE2\x80\x94 ");
}

TEST(CaptureIndicator, OverlayIsARedDiscOnTransparent) {
  const auto image = capture_overlay_image();
  ASSERT_EQ(image.width, 16u);
  ASSERT_EQ(image.height, 16u);
  ASSERT_EQ(image.rgba.size(), 1024u);
  int count = 0;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) count += lit(image, r, c);
  }
  EXPECT_EQ(count, 156);
  for (int i = 0; i < 16; ++i) {
    EXPECT_FALSE(lit(image, 0, i));
    EXPECT_FALSE(lit(image, 15, i));
    EXPECT_FALSE(lit(image, i, 0));
    EXPECT_FALSE(lit(image, i, 15));
  }
  EXPECT_TRUE(lit(image, 7, 7));
  EXPECT_TRUE(lit(image, 8, 8));
  EXPECT_FALSE(lit(image, 1, 4));
  EXPECT_TRUE(lit(image, 1, 5));
  for (int row : {1, 14}) {
    for (int c = 0; c < 16; ++c)
      EXPECT_EQ(lit(image, row, c), c >= 5 && c <= 10) << row << "," << c;
  }
}

}  // namespace
}  // namespace talvoro
