#include "platform/core/origin.hpp"

#include "url/url.hpp"

namespace platform {

std::optional<std::string> origin_of(std::string_view url) {
  if (url.empty()) return std::nullopt;
  auto parsed = talvoro::url::parse(url);
  if (!parsed) return std::nullopt;
  std::string origin = parsed->origin();
  if (origin.empty() || origin == "null") return std::nullopt;
  return origin;
}

}  // namespace platform
