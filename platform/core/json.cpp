#include "platform/core/json.hpp"

#include <nlohmann/json.hpp>

namespace platform {

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

JsonBox::JsonBox() : value_(std::make_unique<Json>(Json::object())) {}
JsonBox::JsonBox(Json value) : value_(std::make_unique<Json>(std::move(value))) {}
JsonBox::JsonBox(const JsonBox& other) : value_(std::make_unique<Json>(*other.value_)) {}
// A moved-from box still holds a value (an empty object), so get() never fails.
JsonBox::JsonBox(JsonBox&& other) noexcept : JsonBox() {
  std::swap(value_, other.value_);
}
JsonBox& JsonBox::operator=(const JsonBox& other) {
  *value_ = *other.value_;
  return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept {
  std::swap(value_, other.value_);
  return *this;
}
JsonBox& JsonBox::operator=(Json value) {
  *value_ = std::move(value);
  return *this;
}
JsonBox::~JsonBox() = default;

}  // namespace platform
