// What a second copy sends the first: a 4-byte big-endian length, then that
// many bytes of JSON {"args":[...],"cwd":"..."}; the first answers with one
// acknowledgement byte once it has taken the message.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/core/backend.hpp"

namespace platform {

// Largest JSON payload a primary reads; longer messages are dropped unread.
inline constexpr size_t MAX_INSTANCE_MESSAGE = 64 * 1024;
inline constexpr size_t INSTANCE_HEADER_SIZE = 4;
// The primary's answer once it has taken a message.
inline constexpr char INSTANCE_ACK = '\x06';

// How long one connection may take to deliver its message to the primary.
inline constexpr std::chrono::milliseconds INSTANCE_READ_TIMEOUT{2000};
// How long a later copy tries, from its first connection attempt to the
// acknowledgement (a primary that has just taken the lock may not listen yet).
inline constexpr std::chrono::milliseconds INSTANCE_FORWARD_TIMEOUT{5000};
// Connections a primary holds at once; beyond it the oldest is dropped, so a
// flood of silent clients can take neither all descriptors nor a real copy's turn.
inline constexpr size_t MAX_INSTANCE_CONNECTIONS = 32;

// The framed message. Arguments that are not valid UTF-8 have the offending
// bytes replaced (U+FFFD), as JSON text cannot carry them.
std::expected<std::string, std::string> encode_instance_message(const SecondInstance& second);

uint32_t decode_instance_length(const std::array<unsigned char, INSTANCE_HEADER_SIZE>& header);

// Refuses anything but an object with an array of strings "args" and a string "cwd".
std::expected<SecondInstance, std::string> decode_instance_payload(std::string_view json);

// A whole framed message as it arrives (header and payload, nothing after):
// what the primary's loop accepts, with the texts it drops a message with.
std::expected<SecondInstance, std::string> decode_instance_message(std::string_view framed);

}  // namespace platform
