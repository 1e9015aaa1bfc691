// A command line (the program's own, or one a second copy hands over) becomes a
// deep link only when it is exactly one URL of the declared scheme. Whatever
// the argument, a link taken is such a URL in its serialized form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/app_core.hpp"
#include "url/url.hpp"

namespace {

platform::AppCore& app() {
  static platform::AppCore inner;
  static const bool configured = [] {
    inner.context.plugins =
        platform::Json::parse(R"({"deep-link":{"desktop":{"schemes":["talvoro"]}}})");
    return true;
  }();
  (void)configured;
  return inner;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args{"talvoro_desktop",
                                      std::string(reinterpret_cast<const char*>(data), size)};
  auto link = app().deep_link_of(args);
  if (!link) return 0;
  auto parsed = talvoro::url::parse(*link);
  if (!parsed || parsed->scheme() != "talvoro" || parsed->href() != *link) std::abort();
  if (app().deep_link_of({"talvoro_desktop", *link}) != link) std::abort();
  return 0;
}
