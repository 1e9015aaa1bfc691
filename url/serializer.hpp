// Turns a UrlRecord into a Url (the URL serializer plus component offsets), and back. Internal.
#pragma once

#include <string>

#include "url/expected.hpp"
#include "url/url.hpp"
#include "url/url_record.hpp"

namespace talvoro::url::detail {

class UrlBuilder {
 public:
  // Fails only when the serialization would not fit the 32-bit offsets.
  static expected<Url, std::string> build(const UrlRecord& record);
  static expected<void, std::string> fill(Url& url, const UrlRecord& record);
};

}  // namespace talvoro::url::detail
