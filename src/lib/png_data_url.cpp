/*
 * Turns an RGBA image into a PNG held in a data: URL, with the pixels stored uncompressed.
 * encode_png puts a filter byte before each pixel row, wraps the rows in a zlib stream and writes
 * that as a single IDAT chunk between the header and end chunks. An invalid or empty image gives
 * an empty result, which the offline page shows as no icon.
 */
#include "src/lib/png_data_url.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "crypto/crypto.hpp"

namespace talvoro {
namespace {

// Passing the result for earlier bytes as `crc` continues the checksum, because the inversion on
// entry undoes the one on return.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first, as PNG and the zlib trailer require: 0x01020304 is written as 01 02
// 03 04.
void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void put_chunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  // Taken after the length field: the checksum covers type and data but not the length, which
  // itself counts the data alone.
  const size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream (RFC 1950) of stored deflate blocks (RFC 1951 section 3.2.4).
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out{0x78, 0x01};
  // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465. The
  // do-while writes one final block even for empty input.
  constexpr size_t BLOCK = 65535;
  size_t at = 0;
  do {
    const size_t size = std::min(BLOCK, raw.size() - at);
    const bool last = at + size == raw.size();
    out.push_back(last ? 1 : 0);
    // Length and its complement go low byte first, unlike the big-endian fields around them.
    out.push_back(static_cast<uint8_t>(size & 0xFF));
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(~size & 0xFF));
    out.push_back(static_cast<uint8_t>((~size >> 8) & 0xFF));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  } while (at < raw.size());
  // Adler-32 over the uncompressed bytes. Both sums stay below 65521, so they fit in 16 bits each;
  // a single byte 1 gives a = 2, b = 2 and 0x00020002.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put_u32(out, (b << 16) | a);
  return out;
}

}  // namespace

std::vector<uint8_t> encode_png(const platform::Image& image) {
  // The row copies below do no bounds check of their own and rely on this test.
  if (!image.valid() || image.width == 0 || image.height == 0) return {};
  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  put_chunk(out, "IHDR", header);
  // Widened before multiplying so the product is not computed in 32 bits. A 2 x 2 image has rows
  // of 8 bytes and (8 + 1) * 2 = 18 raw bytes.
  const size_t row = static_cast<size_t>(image.width) * 4;
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    raw.push_back(0);  // filter type None
    const auto begin = image.rgba.begin() + static_cast<std::ptrdiff_t>(y * row);
    raw.insert(raw.end(), begin, begin + static_cast<std::ptrdiff_t>(row));
  }
  put_chunk(out, "IDAT", zlib_stored(raw));
  put_chunk(out, "IEND", {});
  return out;
}

std::string png_data_url(const platform::Image& image) {
  auto png = encode_png(image);
  if (png.empty()) return {};
  return "data:image/png;base64," + crypto::base64_encode(png);
}

}  // namespace talvoro
