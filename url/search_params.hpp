// application/x-www-form-urlencoded parsing and serialization with URLSearchParams semantics
// (WHATWG URL Standard).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoro::url {

// An ordered list of name-value pairs, as URLSearchParams holds them. Names and values are
// UTF-8; invalid UTF-8 handed to append() or set() is stored with U+FFFD in its place, as a
// USVString would be.
class SearchParams {
 public:
  SearchParams() = default;

  // The application/x-www-form-urlencoded parser, exactly: the input is not stripped of a
  // leading '?' ("?a=1" has the name "?a"), so pass Url::query() rather than Url::search().
  static SearchParams parse(std::string_view query);

  std::optional<std::string> get(std::string_view name) const;  // first value
  std::vector<std::string> get_all(std::string_view name) const;
  bool has(std::string_view name) const;
  void append(std::string name, std::string value);
  // Replaces the first pair named name (removing the others), or appends one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  size_t size() const { return pairs_.size(); }
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

  // The application/x-www-form-urlencoded serializer (spaces become '+').
  std::string serialize() const;

  friend bool operator==(const SearchParams&, const SearchParams&) = default;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace talvoro::url
