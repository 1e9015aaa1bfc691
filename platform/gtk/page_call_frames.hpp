// The messages of page calls between the backend's web-process module and the
// UI process, on a Unix stream socket of their own. Each message is a frame: a
// 4-byte little-endian length, then that many bytes.
//
// A call: id (4 bytes), the web page's id (8), the calling document's origin
// (2-byte length, then the text), the path "/<command>" (likewise), and the
// body as the rest. An answer: the call's id (4), the HTTP status (2), the
// reply kind, json, raw or error (1-byte length, then the text), and the body
// as the rest. All numbers little-endian.
//
// The origin and the page are the module's, read from the engine's frame; the
// page chose only path and body, as with the URI scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/command_fwd.hpp"

namespace platform::gtk {

struct CallFrame {
  uint32_t id = 0;
  uint64_t page_id = 0;
  std::string origin;
  std::string path;
  std::string body;
};

struct AnswerFrame {
  uint32_t id = 0;
  uint16_t status = 0;
  std::string kind;
  std::string body;
};

// Bounds of one frame's length. A call carries at most the bridge's body limit
// plus one byte (enough for the core to refuse it) and its two short fields.
inline constexpr size_t MAX_CALL_FRAME = MAX_INVOKE_BODY + 1 + 4 + 8 + 2 * (2 + 0xffff);
// An answer is at most a few seconds of audio or a JSON value; the bound only
// keeps a broken stream from growing the reader without end.
inline constexpr size_t MAX_ANSWER_FRAME = size_t{256} << 20;

// Whole frames, length prefix included. A call whose origin or path does not
// fit its length field has no frame.
std::optional<std::string> encode_call(const CallFrame& call);
// The kind is cut at 255 bytes (it is one of three short words).
std::string encode_answer(uint32_t id, uint16_t status, std::string_view kind,
                          std::string_view body);

std::expected<CallFrame, std::string> decode_call(std::string_view payload);
std::expected<AnswerFrame, std::string> decode_answer(std::string_view payload);

// Cuts a byte stream into frame payloads.
class FrameReader {
 public:
  explicit FrameReader(size_t max_frame) : max_frame_(max_frame) {}

  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole payload; nullopt until one has arrived whole; an error for
  // a length over the bound, after which the stream is of no more use.
  std::expected<std::optional<std::string>, std::string> next();

 private:
  size_t max_frame_;
  std::string buffer_;
  size_t start_ = 0;
};

}  // namespace platform::gtk
