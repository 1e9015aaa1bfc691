#include "platform/core/command.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace platform {

struct Responder::Call {
  std::string command;
  Sink sink;
  std::once_flag once;
  std::atomic<bool> answered{false};

  void deliver(Reply reply) {
    std::call_once(once, [&] {
      answered.store(true, std::memory_order_release);
      sink(std::move(reply));
    });
  }
  ~Call() {
    if (!answered.load(std::memory_order_acquire) && sink) {
      deliver(ErrorReply{Json("command " + command + " ended without an answer")});
    }
  }
};

Responder::Responder(std::string command, Sink sink)
    : call_(std::make_shared<Call>(std::move(command), std::move(sink))) {}

void Responder::send(Reply reply) const {
  call_->deliver(std::move(reply));
}

bool Responder::answered() const {
  return call_->answered.load(std::memory_order_acquire);
}

namespace {

// Deepest nesting of arrays and objects in a JSON text (strings skipped). Values
// nested deeper than a page ever needs would make recursive consumers (dump,
// handlers walking the arguments) run out of stack.
size_t nesting_depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::expected<Json, std::string> parse_invoke_body(std::string_view body) {
  if (body.size() > MAX_INVOKE_BODY) {
    return std::unexpected("request body too large: " + std::to_string(body.size()) +
                           " bytes, the limit is " + std::to_string(MAX_INVOKE_BODY));
  }
  if (body.empty()) return Json::object();
  if (nesting_depth(body) > MAX_INVOKE_DEPTH) {
    return std::unexpected("request body nests deeper than " + std::to_string(MAX_INVOKE_DEPTH) +
                           " levels");
  }
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected(std::string("request body is not valid JSON"));
  if (!parsed.is_object()) {
    return std::unexpected("command arguments must be a JSON object, got " +
                           std::string(parsed.type_name()));
  }
  return parsed;
}

std::expected<std::optional<uint64_t>, std::string> optional_u64_arg(const Invocation& call,
                                                                     std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return std::optional<uint64_t>{};
  if (it->is_number_unsigned()) return std::optional<uint64_t>{it->get<uint64_t>()};
  // JSON built in C++ rather than parsed stores small numbers as signed.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) {
    return std::optional<uint64_t>{static_cast<uint64_t>(it->get<int64_t>())};
  }
  std::string got = it->is_number_integer() ? "negative integer " + it->dump()
                                            : std::string(it->type_name()) + " " + it->dump();
  return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command +
                         "`: invalid type: " + got + ", expected an unsigned 64-bit integer");
}

std::expected<std::string, std::string> string_arg(const Invocation& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command +
                           "`: expected a string");
  }
  return it->get<std::string>();
}

std::string command_not_found(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string command_not_allowed(const Invocation& call) {
  return std::string(call.command) + " not allowed on window \"" + call.window_label +
         "\" for this page; no grant permits it";
}

std::string state_not_managed(std::string_view command, std::string_view parameter) {
  return "state not managed for field `" + std::string(parameter) + "` on command `" +
         std::string(command) + "`";
}

}  // namespace platform
