// Callback URLs are whatever the operating system or a second copy hands over.
// Reading the code out of one must not crash on any input, and whatever code it
// reads must reach the exchange URL intact and without displacing the verifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/lib/sign_in.hpp"

namespace {

constexpr std::string_view VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

void check_exchange(const std::string& code) {
  const auto exchange = talvoro::exchange_url(code, VERIFIER);
  auto reparsed = talvoro::url::parse(exchange.href());
  if (!reparsed) std::abort();
  const auto params = talvoro::url::SearchParams::parse(reparsed->query().value_or(""));
  if (params.size() != 2 || params.get("code") != code || params.get("verifier") != VERIFIER) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto code = talvoro::callback_code(input)) check_exchange(*code);
  return 0;
}
