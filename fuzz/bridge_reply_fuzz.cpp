// Answers travel back as HTTP responses. Raw bytes must arrive unchanged; a
// JSON or error answer must be a JSON text that reads back as the value sent
// (strings that are not UTF-8 have their bad bytes replaced, never dropped).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/bridge_protocol.hpp"
#include "platform/core/command.hpp"

namespace {

platform::Json read_back(const platform::HttpAnswer& answer) {
  return platform::Json::parse(answer.body.begin(), answer.body.end(), nullptr, false);
}

bool is_utf8(const std::string& text) {
  try {
    (void)platform::Json(text).dump();
    return true;
  } catch (const platform::Json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::vector<uint8_t> bytes(rest.begin(), rest.end());
      auto answer = platform::encode_reply(platform::RawReply{bytes});
      if (answer.status != 200 || answer.kind != "raw" || answer.body != bytes) std::abort();
      break;
    }
    case 1: {
      // Any JSON value a handler could answer with (parsed from the input, so
      // its strings are UTF-8 and its numbers finite): it must read back equal.
      auto value = platform::Json::parse(rest, nullptr, false);
      if (value.is_discarded()) return 0;
      auto answer = platform::encode_reply(platform::JsonReply{value});
      if (answer.status != 200 || answer.kind != "json" || read_back(answer) != value) std::abort();
      break;
    }
    default: {
      // An error text, as a handler writes one (any bytes): always a JSON
      // string, and the very text when it is UTF-8.
      const std::string text(rest);
      auto answer = platform::encode_reply(platform::ErrorReply{platform::Json(text)});
      if (answer.status != 400 || answer.kind != "error") std::abort();
      auto back = read_back(answer);
      if (!back.is_string()) std::abort();
      if (is_utf8(text) && back.get_ref<const std::string&>() != text) std::abort();
      break;
    }
  }
  return 0;
}
