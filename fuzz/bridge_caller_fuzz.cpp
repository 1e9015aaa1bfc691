// The caller check decides from what the engine reports about a request. The
// input is split into those facts; only a POST from a known window whose Origin
// is exactly the page's own (and not opaque) may pass, and a refusal is a 400
// or 403 error answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/bridge_protocol.hpp"

namespace {

// The next '\n'-separated field; a leading '-' stands for "absent".
std::optional<std::string> next_field(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  if (!field.empty() && field.front() == '-') return std::nullopt;
  return std::string(field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  platform::CallerFacts facts;
  facts.known_window = (data[0] & 1) != 0;
  facts.method = next_field(rest).value_or("");
  facts.origin_header = next_field(rest);
  facts.page_origin = next_field(rest);
  const bool may = facts.method == "POST" && facts.known_window && facts.origin_header &&
                   !facts.origin_header->empty() && *facts.origin_header != "null" &&
                   facts.page_origin == facts.origin_header;
  auto outcome = platform::check_caller(facts);
  if (outcome.has_value() != may) std::abort();
  if (!outcome && ((outcome.error().status != 400 && outcome.error().status != 403) ||
                   outcome.error().kind != "error" || outcome.error().body.empty())) {
    std::abort();
  }
  return 0;
}
