// JSON values of the platform: ordered, so objects keep the key order their
// producer chose (command results are compared and shown as written).
//
// Only the declarations: a file that builds or reads values includes
// <nlohmann/json.hpp> itself (command.hpp and context.hpp do), so that the
// many that only pass values on do not compile the library.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace platform {
using Json = nlohmann::ordered_json;

// Compact text; bytes that are not UTF-8 inside strings become U+FFFD rather
// than failing.
std::string dump_json(const Json& value);
}  // namespace platform
