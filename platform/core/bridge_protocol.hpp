// The engine-neutral protocol of page calls: a page POSTs the JSON arguments to
// "<endpoint><percent-encoded command>"; the backend carries the request (WebKit:
// a custom URI scheme, or the web-process module's socket for main frames;
// WebView2: a custom scheme answered from WebResourceRequested) and fills in
// what only the engine knows. This file
// says who may call, which command a request names, and how an answer travels
// back as an HTTP response (raw bytes as bytes).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/command_fwd.hpp"

namespace platform {

// The URI scheme page calls travel on; registered as secure and CORS-enabled.
inline constexpr std::string_view IPC_SCHEME = "ipc";
// The URL the page side of the bridge POSTs its calls to ("<endpoint><command>").
std::string bridge_endpoint();
// A backend whose engine lets it may put a function of this name on each
// top-level window before the page's scripts run: PAGE_CALL_FUNCTION(path, body,
// callback), which sends the call as a POST of `body` to `path` would, and
// runs callback(status, kind, bytes) with the answer's status, reply kind and
// body (an ArrayBuffer); status 0 when the call never got through, the bytes
// then saying why. The bridge script sends through it instead of fetch.
inline constexpr std::string_view PAGE_CALL_FUNCTION = "__platformPageCall";
// The response header that says how to read an answer: json, raw or error.
inline constexpr std::string_view REPLY_KIND_HEADER = "X-Reply";

struct HttpAnswer {
  unsigned status = 200;
  std::string reason;
  std::string content_type;
  std::string kind;  // value of the X-Reply header: json, raw or error
  std::vector<uint8_t> body;
};

HttpAnswer encode_reply(const Reply& reply);
// The same answer; raw bytes move into it instead of being copied.
HttpAnswer encode_reply(Reply&& reply);
// A call refused before any handler ran.
HttpAnswer refusal(unsigned status, const std::string& message);

// What the engine says about one request; the page writes none of it.
struct CallerFacts {
  std::string method;
  std::optional<std::string> origin_header;  // the request's Origin, set by the engine
  std::optional<std::string> page_origin;    // origin of the web view's current page
  bool known_window = false;                 // the web view belongs to one of our windows
};

// A page may call only from the document the window shows: the request's
// Origin must be the origin of the web view's current page (a frame of another
// origin, an opaque one, or a request without an Origin gets nothing, all with
// the same text).
std::expected<void, HttpAnswer> check_caller(const CallerFacts& facts);

// "/name" with the name percent-encoded, as the bridge sends it.
std::expected<std::string, HttpAnswer> command_from_path(std::string_view path);

}  // namespace platform
