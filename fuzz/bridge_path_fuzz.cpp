// The path of a page call names the command, percent-encoded by the page.
// Whatever the path, the answer is a command name without NUL or a refusal;
// and every name the page can encode comes back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/bridge_protocol.hpp"

namespace {

// What the page side does to a command name (encodeURIComponent).
std::string percent_encoded(std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', HEX[c >> 4], HEX[c & 15]};
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto command = platform::command_from_path(input)) {
    if (command->empty() || command->find('\0') != std::string::npos) std::abort();
  } else if (command.error().status != 400 || command.error().kind != "error") {
    std::abort();
  }
  if (input.empty() || input.find('\0') != std::string_view::npos) return 0;
  auto round_trip = platform::command_from_path(percent_encoded(input));
  if (!round_trip || *round_trip != input) std::abort();
  return 0;
}
