// The URL record the parser works on, and the scheme facts it depends on. Internal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::url::detail {

// Sets s to value, which must not point into s. std::string::assign takes the general replace
// path; a reused string that has room only needs a copy.
inline void assign_to(std::string& s, std::string_view value) {
  s.clear();
  s.append(value);
}

// The part of std::optional<std::string> the parser uses, except that reset() keeps the string's
// buffer: the per-thread record the parser reuses then does not allocate for every query.
class OptionalString {
 public:
  bool has_value() const { return engaged_; }
  explicit operator bool() const { return engaged_; }
  std::string& operator*() { return value_; }
  const std::string& operator*() const { return value_; }
  std::string* operator->() { return &value_; }
  const std::string* operator->() const { return &value_; }
  void reset() {
    engaged_ = false;
    value_.clear();
  }
  void emplace(std::string_view value = {}) {
    engaged_ = true;
    assign_to(value_, value);
  }

 private:
  std::string value_;
  bool engaged_ = false;
};

// A URL record with its components as separate strings. The path is kept in serialized form: a
// list path is "/seg1/seg2" ("" for the empty list, "/" for a single empty segment); an opaque
// path is the opaque string itself. No segment of a list path contains '/', so the two forms
// convert without loss and "shorten" is a truncation at the last '/'.
struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  bool has_host = false;
  std::string host;  // serialized host when has_host
  std::optional<uint16_t> port;
  bool opaque_path = false;
  std::string path;
  OptionalString query;
  OptionalString fragment;

  // Empties the record but keeps string capacity, so a reused record does not allocate.
  void clear();
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  // Neither username, password nor port can be set without a real host, or on file URLs.
  bool cannot_have_credentials_or_port() const {
    return !has_host || host.empty() || scheme == "file";
  }
};

// The special schemes: ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);

// 21, 80, 443, 80, 443 for ftp, http, https, ws, wss; nothing for any other scheme.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace talvoro::url::detail
