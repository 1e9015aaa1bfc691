// A remote grant pattern admits pages of exactly its origin. Pattern and page
// URL come from the input; a match must mean the page's origin is the pattern's
// origin part, as origin_of serializes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/origin.hpp"
#include "platform/core/permissions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, split);
  const std::string_view page = input.substr(split + 1);
  if (!platform::remote_pattern_matches(pattern, page)) return 0;
  const auto scheme_end = pattern.find("://");
  if (scheme_end == std::string_view::npos) std::abort();
  const auto origin = platform::origin_of(page);
  if (!origin || *origin != pattern.substr(0, pattern.find('/', scheme_end + 3))) std::abort();
  return 0;
}
