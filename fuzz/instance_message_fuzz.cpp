// A message on the single-instance socket comes from any process of the user:
// a 4-byte length, then the JSON payload. What the primary accepts must be what
// a second copy could have sent: encoding it again gives a message that
// decodes to the same arguments and directory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/instance_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::array<unsigned char, 4> header{data[0], data[1], data[2], data[3]};
  const uint32_t length = platform::decode_instance_length(header);
  // The primary drops a message over the limit unread and one that ends early;
  // it reads exactly `length` bytes and nothing after them.
  if (length > platform::MAX_INSTANCE_MESSAGE || length > size - 4) return 0;
  const std::string_view payload(reinterpret_cast<const char*>(data) + 4, length);
  auto second = platform::decode_instance_payload(payload);
  if (!second) return 0;
  // JSON text has no place for a raw NUL (not even inside a string).
  if (payload.find('\0') != std::string_view::npos) std::abort();
  auto framed = platform::encode_instance_message(*second);
  if (!framed) return 0;  // longer once re-encoded (escapes): refused by the sender
  const std::array<unsigned char, 4> again{
      static_cast<unsigned char>((*framed)[0]), static_cast<unsigned char>((*framed)[1]),
      static_cast<unsigned char>((*framed)[2]), static_cast<unsigned char>((*framed)[3])};
  if (platform::decode_instance_length(again) != framed->size() - 4) std::abort();
  auto decoded = platform::decode_instance_payload(std::string_view(*framed).substr(4));
  if (!decoded || decoded->args != second->args || decoded->cwd != second->cwd) std::abort();
  return 0;
}
