// The basic URL parser (WHATWG URL Standard) over a UrlRecord. Internal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/expected.hpp"
#include "url/url_record.hpp"

namespace talvoro::url {
class Url;
}

namespace talvoro::url::detail {

enum class State : uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Runs the basic URL parser on input (UTF-8; invalid sequences are read as U+FFFD).
// Without a state override, url must be empty and receives the parsed URL. With one (the
// setters), url is modified in place; as in the URL Standard, a failure part-way may leave the
// components set before it.
// parse() without its one-pass path for normalized input: the state machine, then the
// serializer. Tests compare the two.
expected<Url, std::string> parse_in_full(std::string_view input, const Url* base);

expected<void, std::string> basic_parse(std::string_view input, const Url* base, UrlRecord& url,
                                        std::optional<State> state_override = std::nullopt);

}  // namespace talvoro::url::detail
