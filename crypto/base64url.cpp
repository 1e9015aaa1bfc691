#include "crypto/crypto.hpp"

namespace talvoro::crypto {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

char symbol(uint32_t group, int shift) {
  return ALPHABET[(group >> shift) & 0x3f];
}

}  // namespace

std::string base64url_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += symbol(group, 18);
    out += symbol(group, 12);
    out += symbol(group, 6);
    out += symbol(group, 0);
  }
  // One or two bytes left: two or three symbols, and no padding after them.
  const size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t group = uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
  out += symbol(group, 18);
  out += symbol(group, 12);
  if (rest == 2) out += symbol(group, 6);
  return out;
}

Sha256Digest sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace talvoro::crypto
