#include "platform/core/json.hpp"

#include <nlohmann/json.hpp>

namespace platform {

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform
