/*
 * Reduces a URL to its serialized origin by parsing it, and folds empty, unparsable and opaque
 * input into nullopt.
 */
#include "platform/win32/origin.hpp"

#include "url/url.hpp"

namespace platform::win32 {

std::optional<std::string> origin_of(const std::string& url) {
  if (url.empty()) return std::nullopt;
  auto parsed = talvoro::url::parse(url);
  if (!parsed) return std::nullopt;
  std::string origin = parsed->origin();
  if (origin == "null") return std::nullopt;
  return origin;
}

}  // namespace platform::win32
