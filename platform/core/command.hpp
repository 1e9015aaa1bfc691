// Page calls through the command bridge: what a call carries and how it is answered.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/command_fwd.hpp"
#include "platform/core/json.hpp"

namespace platform {

struct Invocation {
  std::string command;  // "name" or "plugin:NAME|name"
  Json args = Json::object();
  std::string window_label;  // from the engine, never from the page
  std::string page_url;      // the calling page's URL, from the engine
};

struct JsonReply {
  Json value;
};
struct RawReply {
  std::vector<uint8_t> bytes;
};
struct ErrorReply {
  Json value;  // a JSON string in every answer the platform makes itself
};

// Answers one call exactly once. Copies share the call; the first answer wins and
// later ones are dropped. A call whose last Responder goes unanswered is answered
// with an error, so a page never waits forever on a lost call.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder(std::string command, Sink sink);

  void ok(Json value) const { send(JsonReply{std::move(value)}); }
  void raw(std::vector<uint8_t> bytes) const { send(RawReply{std::move(bytes)}); }
  void error(std::string message) const { send(ErrorReply{Json(std::move(message))}); }
  void send(Reply reply) const;
  bool answered() const;

 private:
  struct Call;
  std::shared_ptr<Call> call_;
};

// The one text for a body over MAX_INVOKE_BODY.
std::string body_too_large_text();

// Parses a page's request body: exactly one JSON object of arguments, nothing
// before or after it (a NUL included). Bodies over MAX_INVOKE_BODY, nested
// deeper than MAX_INVOKE_DEPTH or holding more than MAX_INVOKE_VALUES values,
// bodies that are not JSON and JSON that is not an object are refused with a
// message saying so. Its cost is linear in the body; call it off the UI thread.
std::expected<Json, std::string> parse_invoke_body(std::string_view body);

// Argument readers; their errors name the command and the parameter.
std::expected<std::optional<uint64_t>, std::string> optional_u64_arg(const Invocation& call,
                                                                     std::string_view key);

// A string argument; missing or not a string, an error naming the command and
// the parameter ("... expected a string").
std::expected<std::string, std::string> string_arg(const Invocation& call, std::string_view key);

// Error texts the platform answers with.
std::string command_not_found(std::string_view command);
std::string command_not_allowed(const Invocation& call);
std::string state_not_managed(std::string_view command, std::string_view parameter);

}  // namespace platform
