#include "platform/gtk/page_call_frames.hpp"

namespace platform::gtk {
namespace {

template <class T>
void put(std::string& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

// Reads fields front to back; every read says whether the bytes were there.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}

  template <class T>
  bool number(T& out) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      value |=
          static_cast<T>(static_cast<T>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i));
    }
    at_ += sizeof(T);
    out = value;
    return true;
  }

  template <class Length>
  bool text(std::string& out) {
    Length length = 0;
    if (!number(length) || bytes_.size() - at_ < length) return false;
    out.assign(bytes_.substr(at_, length));
    at_ += length;
    return true;
  }

  std::string rest() const { return std::string(bytes_.substr(at_)); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

void put_length(std::string& frame) {
  const auto length = static_cast<uint32_t>(frame.size() - 4);
  for (size_t i = 0; i < 4; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xff);
}

}  // namespace

std::optional<std::string> encode_call(const CallFrame& call) {
  if (call.origin.size() > 0xffff || call.path.size() > 0xffff) return std::nullopt;
  std::string frame(4, '\0');
  frame.reserve(4 + 4 + 8 + 4 + call.origin.size() + call.path.size() + call.body.size());
  put<uint32_t>(frame, call.id);
  put<uint64_t>(frame, call.page_id);
  put<uint16_t>(frame, static_cast<uint16_t>(call.origin.size()));
  frame += call.origin;
  put<uint16_t>(frame, static_cast<uint16_t>(call.path.size()));
  frame += call.path;
  frame += call.body;
  put_length(frame);
  return frame;
}

std::string encode_answer(uint32_t id, uint16_t status, std::string_view kind,
                          std::string_view body) {
  kind = kind.substr(0, 0xff);
  std::string frame(4, '\0');
  frame.reserve(4 + 4 + 2 + 1 + kind.size() + body.size());
  put<uint32_t>(frame, id);
  put<uint16_t>(frame, status);
  put<uint8_t>(frame, static_cast<uint8_t>(kind.size()));
  frame += kind;
  frame += body;
  put_length(frame);
  return frame;
}

std::expected<CallFrame, std::string> decode_call(std::string_view payload) {
  Fields fields(payload);
  CallFrame call;
  if (!fields.number(call.id) || !fields.number(call.page_id) ||
      !fields.text<uint16_t>(call.origin) || !fields.text<uint16_t>(call.path)) {
    return std::unexpected(std::string("a call frame ends inside its fields"));
  }
  call.body = fields.rest();
  return call;
}

std::expected<AnswerFrame, std::string> decode_answer(std::string_view payload) {
  Fields fields(payload);
  AnswerFrame answer;
  if (!fields.number(answer.id) || !fields.number(answer.status) ||
      !fields.text<uint8_t>(answer.kind)) {
    return std::unexpected(std::string("an answer frame ends inside its fields"));
  }
  answer.body = fields.rest();
  return answer;
}

std::expected<std::optional<std::string>, std::string> FrameReader::next() {
  const size_t available = buffer_.size() - start_;
  if (available < 4) return std::nullopt;
  uint32_t length = 0;
  for (size_t i = 0; i < 4; ++i) {
    length |= static_cast<uint32_t>(static_cast<unsigned char>(buffer_[start_ + i])) << (8 * i);
  }
  if (length > max_frame_) {
    return std::unexpected("a frame of " + std::to_string(length) + " bytes, over the bound of " +
                           std::to_string(max_frame_));
  }
  if (available - 4 < length) return std::nullopt;
  std::string payload = buffer_.substr(start_ + 4, length);
  start_ += 4 + length;
  // Drop what was read once it is most of the buffer, so a stream of frames
  // neither grows the buffer nor moves its tail after every frame.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return payload;
}

}  // namespace platform::gtk
