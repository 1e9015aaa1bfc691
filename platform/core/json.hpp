// JSON values of the platform: ordered, so objects keep the key order their
// producer chose (command results are compared and shown as written).
//
// Only the declarations: a file that builds or reads values includes
// <nlohmann/json.hpp> itself (command.hpp and context.hpp do), so that the
// many that only pass values on do not compile the library.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace platform {
using Json = nlohmann::ordered_json;

// Compact text; bytes that are not UTF-8 inside strings become U+FFFD rather
// than failing.
std::string dump_json(const Json& value);

// A JSON value as a member of a struct that many files include and few read:
// it needs only the declarations above. Copies copy the value; it is never
// empty (a fresh one holds an empty object).
class JsonBox {
 public:
  JsonBox();
  JsonBox(Json value);  // NOLINT(google-explicit-constructor): stands in for a Json
  JsonBox(const JsonBox& other);
  JsonBox(JsonBox&& other) noexcept;
  JsonBox& operator=(const JsonBox& other);
  JsonBox& operator=(JsonBox&& other) noexcept;
  JsonBox& operator=(Json value);
  ~JsonBox();

  const Json& get() const { return *value_; }
  Json& get() { return *value_; }
  operator const Json&() const { return *value_; }  // NOLINT(google-explicit-constructor)
  const Json* operator->() const { return value_.get(); }
  Json* operator->() { return value_.get(); }

 private:
  std::unique_ptr<Json> value_;
};

}  // namespace platform
