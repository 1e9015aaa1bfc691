// JSON values of the platform: ordered, so objects keep the key order their
// producer chose (command results are compared and shown as written).
#pragma once

#include <nlohmann/json.hpp>

namespace platform {
using Json = nlohmann::ordered_json;
}  // namespace platform
