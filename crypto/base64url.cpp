#include "crypto/crypto.hpp"

namespace talvoro::crypto {
namespace {

constexpr std::string_view URL_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view STANDARD_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two encodings differ only in their last two symbols and in the padding.
std::string encode(std::span<const uint8_t> bytes, std::string_view alphabet, bool padded) {
  const auto symbol = [alphabet](uint32_t group, int shift) {
    return alphabet[(group >> shift) & 0x3f];
  };
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += symbol(group, 18);
    out += symbol(group, 12);
    out += symbol(group, 6);
    out += symbol(group, 0);
  }
  // One or two bytes left: two or three symbols, then padding to four if asked.
  const size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t group = uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
  out += symbol(group, 18);
  out += symbol(group, 12);
  if (rest == 2) out += symbol(group, 6);
  if (padded) out.append(3 - rest, '=');
  return out;
}

}  // namespace

std::string base64url_encode(std::span<const uint8_t> bytes) {
  return encode(bytes, URL_ALPHABET, false);
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  return encode(bytes, STANDARD_ALPHABET, true);
}

Sha256Digest sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace talvoro::crypto
