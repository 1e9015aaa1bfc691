// A page's request body is whatever the page sends. Decoding it must refuse
// what is not exactly one JSON object within the limits, and the argument
// readers must answer every decoded object with a value or a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto args = platform::parse_invoke_body(body);
  if (!args) {
    if (args.error().empty()) std::abort();
    return 0;
  }
  if (body.size() > platform::MAX_INVOKE_BODY || !args->is_object()) std::abort();
  // JSON text has no place for a raw NUL (not even inside a string).
  if (body.find('\0') != std::string_view::npos) std::abort();
  platform::Invocation call{"fuzz", std::move(*args), "main", "https://app.example/"};
  for (const char* key : {"expected", "name", ""}) {
    auto number = platform::optional_u64_arg(call, key);
    if (!number && number.error().empty()) std::abort();
    auto text = platform::string_arg(call, key);
    if (!text && text.error().empty()) std::abort();
  }
  return 0;
}
