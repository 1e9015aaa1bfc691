// Origins decide who may call and who may ask for devices. Whatever URL text
// comes in, an origin that origin_of returns is a serialized origin: reading it
// as a URL gives the same origin back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/origin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto origin = platform::origin_of(input);
  if (!origin) return 0;
  if (origin->empty() || *origin == "null" || origin->back() == '/') std::abort();
  if (platform::origin_of(*origin) != origin) std::abort();
  return 0;
}
