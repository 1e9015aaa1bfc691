// What a second copy sends the first: a 4-byte big-endian length, then that
// many bytes of JSON {"args":[...],"cwd":"..."}.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/core/backend.hpp"

namespace platform {

// Largest JSON payload a primary reads; longer messages are dropped unread.
inline constexpr size_t MAX_INSTANCE_MESSAGE = 64 * 1024;
// The primary's answer once it has taken a message.
inline constexpr char INSTANCE_ACK = '\x06';

// The framed message. Arguments that are not valid UTF-8 have the offending
// bytes replaced (U+FFFD), as JSON text cannot carry them.
std::expected<std::string, std::string> encode_instance_message(const SecondInstance& second);

uint32_t decode_instance_length(const std::array<unsigned char, 4>& header);

// Refuses anything but an object with an array of strings "args" and a string "cwd".
std::expected<SecondInstance, std::string> decode_instance_payload(std::string_view json);

}  // namespace platform
