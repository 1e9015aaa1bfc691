// The offline page's icon read back with zlib, a decoder independent of the
// shell's encoder: every chunk's CRC, the image rows, the stream's checksum.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "src/lib/png_data_url.hpp"

namespace talvoro {
namespace {

uint32_t be32(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
         (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

TEST(PngDataUrl, AnImageReadsBackPixelForPixel) {
  for (uint32_t side : {1u, 32u, 130u}) {  // 130: more than one stored block
    platform::Image image{side, side, std::vector<uint8_t>(size_t{side} * side * 4)};
    for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto png = encode_png(image);
    ASSERT_GE(png.size(), 8u + 25 + 12 + 12);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    std::vector<uint8_t> idat;
    std::vector<std::string> types;
    for (size_t at = 8; at < png.size();) {
      const uint32_t length = be32(png, at);
      const std::string type(png.begin() + at + 4, png.begin() + at + 8);
      types.push_back(type);
      const uint32_t crc =
          static_cast<uint32_t>(::crc32(0, png.data() + at + 4, static_cast<uInt>(length + 4)));
      EXPECT_EQ(be32(png, at + 8 + length), crc) << type;
      if (type == "IDAT")
        idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
      if (type == "IHDR") {
        EXPECT_EQ(be32(png, at + 8), side);
        EXPECT_EQ(be32(png, at + 12), side);
      }
      at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    std::vector<uint8_t> raw((size_t{side} * 4 + 1) * side);
    uLongf size = raw.size();
    ASSERT_EQ(::uncompress(raw.data(), &size, idat.data(), idat.size()), Z_OK) << side;
    ASSERT_EQ(size, raw.size());
    for (uint32_t y = 0; y < side; ++y) {
      const size_t row = y * (size_t{side} * 4 + 1);
      EXPECT_EQ(raw[row], 0) << "filter None";
      EXPECT_TRUE(std::equal(raw.begin() + row + 1, raw.begin() + row + 1 + side * 4,
                             image.rgba.begin() + y * side * 4));
    }
  }
  EXPECT_TRUE(encode_png({2, 2, std::vector<uint8_t>(15)}).empty()) << "too few bytes";
  EXPECT_EQ(png_data_url({}), "");
  EXPECT_TRUE(png_data_url({1, 1, {1, 2, 3, 4}}).starts_with("data:image/png;base64,iVBORw0KGgo"));
}

}  // namespace
}  // namespace talvoro
