#include "platform/core/instance_message.hpp"

#include <nlohmann/json.hpp>

namespace platform {

std::expected<std::string, std::string> encode_instance_message(const SecondInstance& second) {
  nlohmann::json message = {{"args", second.args}, {"cwd", second.cwd}};
  std::string payload = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (payload.size() > MAX_INSTANCE_MESSAGE) {
    return std::unexpected("the command line is too long to hand to the running copy (" +
                           std::to_string(payload.size()) + " bytes, the limit is " +
                           std::to_string(MAX_INSTANCE_MESSAGE) + ")");
  }
  const auto size = static_cast<uint32_t>(payload.size());
  std::string framed;
  framed.reserve(4 + payload.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    framed.push_back(static_cast<char>((size >> shift) & 0xff));
  framed += payload;
  return framed;
}

uint32_t decode_instance_length(const std::array<unsigned char, INSTANCE_HEADER_SIZE>& header) {
  return (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
         uint32_t{header[3]};
}

std::expected<SecondInstance, std::string> decode_instance_payload(std::string_view json) {
  // JSON text never holds a raw NUL (in a string it is escaped), and the
  // reader would take one for the end of its input, ignoring what follows.
  if (json.find('\0') != std::string_view::npos) return std::unexpected(std::string("not JSON"));
  auto message = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return std::unexpected(std::string("not JSON"));
  if (!message.is_object()) return std::unexpected(std::string("not a JSON object"));
  auto args = message.find("args");
  auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array()) {
    return std::unexpected(std::string("\"args\" is not an array"));
  }
  if (cwd == message.end() || !cwd->is_string()) {
    return std::unexpected(std::string("\"cwd\" is not a string"));
  }
  SecondInstance second;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::unexpected(std::string("an argument is not a string"));
    second.args.push_back(arg.get<std::string>());
  }
  second.cwd = cwd->get<std::string>();
  return second;
}

std::expected<SecondInstance, std::string> decode_instance_message(std::string_view framed) {
  if (framed.size() < INSTANCE_HEADER_SIZE) {
    return std::unexpected(std::string("no complete length"));
  }
  std::array<unsigned char, INSTANCE_HEADER_SIZE> header{};
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<unsigned char>(framed[i]);
  const uint32_t size = decode_instance_length(header);
  if (size > MAX_INSTANCE_MESSAGE) return std::unexpected(std::string("longer than the limit"));
  framed.remove_prefix(INSTANCE_HEADER_SIZE);
  if (framed.size() < size) return std::unexpected(std::string("no complete message"));
  if (framed.size() > size) {
    return std::unexpected(std::string("bytes after the message"));
  }
  return decode_instance_payload(framed);
}

}  // namespace platform
