#include "platform/core/command.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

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

// A first pass over the body that builds nothing: it checks the syntax, the
// nesting depth and the number of values, and stops at the first breach. Only
// a body that passes is built into a value, so neither the depth (recursive
// consumers such as dump or handlers walking the arguments) nor the count (an
// ordered object's insert is linear in its size) can make one call costly.
class BodyCheck {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  std::optional<std::string> failure;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t) { return value(); }
  bool number_unsigned(number_unsigned_t) { return value(); }
  bool number_float(number_float_t, const string_t&) { return value(); }
  bool string(string_t&) { return value(); }
  bool binary(binary_t&) { return value(); }
  bool start_object(size_t) { return value() && open(); }
  bool key(string_t&) { return true; }
  bool end_object() { return close(); }
  bool start_array(size_t) { return value() && open(); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool value() {
    if (++values_ <= MAX_INVOKE_VALUES) return true;
    failure = "request body holds more than " + std::to_string(MAX_INVOKE_VALUES) + " values";
    return false;
  }
  bool open() {
    if (++depth_ <= MAX_INVOKE_DEPTH) return true;
    failure = "request body nests deeper than " + std::to_string(MAX_INVOKE_DEPTH) + " levels";
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }
  size_t values_ = 0;
  size_t depth_ = 0;
};

}  // namespace

std::string body_too_large_text() {
  return "request body too large: the limit is " + std::to_string(MAX_INVOKE_BODY) + " bytes";
}

std::expected<Json, std::string> parse_invoke_body(std::string_view body) {
  if (body.size() > MAX_INVOKE_BODY) return std::unexpected(body_too_large_text());
  if (body.empty()) return Json::object();
  // The reader takes a NUL for the end of its input, so a body with one would
  // be read only up to it; no JSON text holds a raw NUL anywhere.
  if (body.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("request body is not valid JSON"));
  }
  BodyCheck check;
  const bool valid = Json::sax_parse(body.begin(), body.end(), &check,
                                     nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!valid) return std::unexpected(check.failure.value_or("request body is not valid JSON"));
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
