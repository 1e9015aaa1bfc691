#include "platform/core/bridge_protocol.hpp"

#include <type_traits>

#include "platform/core/command.hpp"

namespace platform {
namespace {

std::vector<uint8_t> json_bytes(const Json& value) {
  const std::string text = dump_json(value);
  return {text.begin(), text.end()};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string bridge_endpoint() {
  return std::string(IPC_SCHEME) + "://localhost/";
}

HttpAnswer encode_reply(const Reply& reply) {
  return encode_reply(Reply(reply));
}

HttpAnswer encode_reply(Reply&& reply) {
  return std::visit(
      [](auto& answer) -> HttpAnswer {
        using T = std::decay_t<decltype(answer)>;
        if constexpr (std::is_same_v<T, JsonReply>) {
          return {200, "OK", "application/json", "json", json_bytes(answer.value)};
        } else if constexpr (std::is_same_v<T, RawReply>) {
          return {200, "OK", "application/octet-stream", "raw", std::move(answer.bytes)};
        } else {
          return {400, "Bad Request", "application/json", "error", json_bytes(answer.value)};
        }
      },
      reply);
}

HttpAnswer refusal(unsigned status, const std::string& message) {
  return {status, status == 403 ? "Forbidden" : "Bad Request", "application/json", "error",
          json_bytes(Json(message))};
}

std::expected<void, HttpAnswer> check_caller(const CallerFacts& facts) {
  if (facts.method != "POST") {
    return std::unexpected(refusal(400, "page calls are POST requests"));
  }
  if (!facts.known_window) {
    return std::unexpected(
        refusal(403, "the call does not come from a window of this application"));
  }
  // A missing or opaque Origin says no more about the caller than a foreign one.
  if (!facts.origin_header || *facts.origin_header == "null" || !facts.page_origin ||
      *facts.page_origin != *facts.origin_header) {
    return std::unexpected(refusal(403, "the call does not come from the window's page"));
  }
  return {};
}

std::expected<std::string, HttpAnswer> command_from_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::unexpected(refusal(400, "no command named"));
  path.remove_prefix(1);
  std::string command;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      int high = i + 2 < path.size() ? hex_value(path[i + 1]) : -1;
      int low = i + 2 < path.size() ? hex_value(path[i + 2]) : -1;
      if (high < 0 || low < 0) return std::unexpected(refusal(400, "malformed command name"));
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::unexpected(refusal(400, "malformed command name"));
    command.push_back(c);
  }
  if (command.empty()) return std::unexpected(refusal(400, "no command named"));
  return command;
}

}  // namespace platform
