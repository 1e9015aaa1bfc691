// Grant patterns match window labels and page paths. glob_match is checked
// against a plain dynamic-programming matcher of the same rules ('*' any run,
// '?' one character, all else literal) on pattern and text from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/core/permissions.hpp"

namespace {

bool reference_match(std::string_view pattern, std::string_view text) {
  // row[j]: pattern[0, i) matches text[0, j)
  std::vector<char> row(text.size() + 1, 0), next(text.size() + 1, 0);
  row[0] = 1;
  for (char p : pattern) {
    next.assign(text.size() + 1, 0);
    if (p == '*') next[0] = row[0];
    for (size_t j = 1; j <= text.size(); ++j) {
      if (p == '*') {
        next[j] = row[j] || next[j - 1];
      } else if (p == '?' || p == text[j - 1]) {
        next[j] = row[j - 1];
      }
    }
    row.swap(next);
  }
  return row[text.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // pattern '\n' text; a long input is refused only by the reference's cost.
  if (size > 4096) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view text =
      split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
  if (platform::glob_match(pattern, text) != reference_match(pattern, text)) std::abort();
  return 0;
}
