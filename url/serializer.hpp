// Turns a UrlRecord into a Url (the URL serializer plus component offsets), and back. Internal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/expected.hpp"
#include "url/url.hpp"
#include "url/url_record.hpp"

namespace talvoro::url::detail {

class UrlBuilder {
 public:
  // Fails only when the serialization would not fit the 32-bit offsets.
  static expected<Url, std::string> build(const UrlRecord& record);
  static expected<void, std::string> fill(Url& url, const UrlRecord& record);
  // The URL when input is already the serialization of a special URL that one scan can
  // recognise (normalized.cpp); nothing when the full parser must decide. Any base is
  // irrelevant to such input.
  static std::optional<Url> parse_normalized(std::string_view input);
};

}  // namespace talvoro::url::detail
