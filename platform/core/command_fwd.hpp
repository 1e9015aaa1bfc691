// The names of a page call's parts, for headers that only pass them on, and
// the limits of a request; the definitions (and with them the JSON library)
// are in command.hpp.
#pragma once

#include <cstddef>
#include <variant>

namespace platform {

// Largest request body the bridge accepts from a page.
inline constexpr size_t MAX_INVOKE_BODY = 1 << 20;
// Deepest nesting of arrays and objects the bridge accepts in a request.
inline constexpr size_t MAX_INVOKE_DEPTH = 128;
// Most values (objects, arrays and scalars alike) in one request body: far
// more than any command's arguments, and few enough that building them stays
// cheap whatever their shape.
inline constexpr size_t MAX_INVOKE_VALUES = 4096;

struct Invocation;
struct JsonReply;
struct RawReply;
struct ErrorReply;
class Responder;
using Reply = std::variant<JsonReply, RawReply, ErrorReply>;

}  // namespace platform
