#include "url/search_params.hpp"

#include <algorithm>

#include "url/percent_encode.hpp"
#include "url/utf8.hpp"

namespace talvoro::url {
namespace {

// '+' is a space, then percent-decoding, then UTF-8 decoding (invalid bytes become U+FFFD).
std::string decode_component(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
               detail::is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                      detail::hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  if (detail::is_valid_utf8(out)) return out;
  std::string repaired;
  repaired.reserve(out.size() + 8);
  detail::append_replacing_invalid_utf8(repaired, out);
  return repaired;
}

std::string to_scalar_values(std::string s) {
  if (detail::is_valid_utf8(s)) return s;
  std::string repaired;
  detail::append_replacing_invalid_utf8(repaired, s);
  return repaired;
}

}  // namespace

SearchParams SearchParams::parse(std::string_view query) {
  SearchParams params;
  size_t begin = 0;
  while (begin <= query.size()) {
    const size_t amp = std::min(query.find('&', begin), query.size());
    const std::string_view sequence = query.substr(begin, amp - begin);
    begin = amp + 1;
    if (sequence.empty()) continue;
    const size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
    params.pairs_.emplace_back(decode_component(name), decode_component(value));
  }
  return params;
}

std::optional<std::string> SearchParams::get(std::string_view name) const {
  for (const auto& [n, v] : pairs_) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string> SearchParams::get_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : pairs_) {
    if (n == name) values.push_back(v);
  }
  return values;
}

bool SearchParams::has(std::string_view name) const {
  return std::any_of(pairs_.begin(), pairs_.end(),
                     [name](const auto& p) { return p.first == name; });
}

void SearchParams::append(std::string name, std::string value) {
  pairs_.emplace_back(to_scalar_values(std::move(name)), to_scalar_values(std::move(value)));
}

void SearchParams::set(std::string name, std::string value) {
  name = to_scalar_values(std::move(name));
  value = to_scalar_values(std::move(value));
  auto first = std::find_if(pairs_.begin(), pairs_.end(),
                            [&name](const auto& p) { return p.first == name; });
  if (first == pairs_.end()) {
    pairs_.emplace_back(std::move(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  pairs_.erase(std::remove_if(std::next(first), pairs_.end(),
                              [&name](const auto& p) { return p.first == name; }),
               pairs_.end());
}

void SearchParams::remove(std::string_view name) {
  std::erase_if(pairs_, [name](const auto& p) { return p.first == name; });
}

std::string SearchParams::serialize() const {
  std::string out;
  for (size_t i = 0; i < pairs_.size(); ++i) {
    const auto& [name, value] = pairs_[i];
    if (i > 0) out.push_back('&');
    detail::append_percent_encoded(out, name, detail::EncodeSet::FormUrlencoded, true);
    out.push_back('=');
    detail::append_percent_encoded(out, value, detail::EncodeSet::FormUrlencoded, true);
  }
  return out;
}

}  // namespace talvoro::url
