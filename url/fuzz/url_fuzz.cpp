// libFuzzer target for talvoro::url.
//
// Input layout: the first byte selects what to do with the rest, which splits at its first NUL.
//   bits 1-4 select a setter (1..10): the rest is "href NUL value"; the setter gets the value.
//   otherwise, bit 0 set: the rest is "base NUL input", parsed against base (when it parses);
//   otherwise the rest is one input.
// Properties checked, each a hard failure (abort) so libFuzzer reports it:
//   * a parsed URL's href parses again, to the same href;
//   * every getter is the slice of href that the serializer put there;
//   * after a setter the URL still has consistent getters and re-parses to itself;
//   * SearchParams parse -> serialize -> parse gives the same pairs and the same serialization.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using talvoro::url::Url;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "url_fuzz: %s: <%.*s>\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void require(bool ok, const char* what, std::string_view detail) {
  if (!ok) fail(what, detail);
}

// Rebuilds the serialization from the getters; it must be href itself.
void check_components(const Url& url) {
  const std::string& href = url.href();
  std::string rebuilt(url.protocol());
  require(url.protocol().ends_with(':'), "protocol lacks ':'", href);
  if (url.has_host()) {
    rebuilt += "//";
    if (!url.username().empty() || !url.password().empty()) {
      rebuilt += url.username();
      if (!url.password().empty()) rebuilt.append(":").append(url.password());
      rebuilt += '@';
    }
    rebuilt += url.host();
  } else {
    require(url.host().empty() && url.port().empty(), "port or host without a host", href);
  }
  if (!url.has_host() && !url.has_opaque_path() && url.pathname().starts_with("//")) {
    rebuilt += "/.";
  }
  rebuilt += url.pathname();
  if (auto q = url.query()) rebuilt.append("?").append(*q);
  if (auto f = url.fragment()) rebuilt.append("#").append(*f);
  require(rebuilt == href, "getters do not rebuild href", href);
  require(url.host().starts_with(url.hostname()), "host does not start with hostname", href);
  require(url.port().empty() == !url.port_number().has_value(), "port and port_number differ",
          href);
  require(url.search().empty() || url.search() == "?" + std::string(*url.query()),
          "search differs from query", href);
  (void)url.origin();
  (void)url.effective_port();
}

void check_round_trip(const Url& url) {
  check_components(url);
  const auto again = talvoro::url::parse(url.href());
  if (!again) fail("href does not parse again", url.href());
  require(again->href() == url.href(), "href is not stable", url.href());
}

void apply_setter(Url& url, unsigned which, std::string_view value) {
  switch (which) {
    case 1:
      (void)url.set_href(value);
      break;
    case 2:
      url.set_protocol(value);
      break;
    case 3:
      url.set_username(value);
      break;
    case 4:
      url.set_password(value);
      break;
    case 5:
      url.set_host(value);
      break;
    case 6:
      url.set_hostname(value);
      break;
    case 7:
      url.set_port(value);
      break;
    case 8:
      (void)url.set_pathname(value);
      break;
    case 9:
      url.set_search(value);
      break;
    case 10:
      url.set_hash(value);
      break;
    default:
      break;
  }
}

void check_search_params(std::string_view input) {
  const auto params = talvoro::url::SearchParams::parse(input);
  const std::string serialized = params.serialize();
  const auto again = talvoro::url::SearchParams::parse(serialized);
  require(again.pairs() == params.pairs(), "SearchParams pairs change on re-parse", serialized);
  require(again.serialize() == serialized, "SearchParams serialization is not stable", serialized);
}

}  // namespace

// libFuzzer calls the entry point by this name.
extern "C" int LLVMFuzzerTestOneInput(  // NOLINT(readability-identifier-naming)
    const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string_view first = rest.substr(0, nul);
  const std::string_view second =
      nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  check_search_params(rest);

  if (const unsigned setter = (mode >> 1) & 0xF; setter != 0) {
    auto url = talvoro::url::parse(first);
    if (!url) return 0;
    apply_setter(*url, setter, second);
    check_round_trip(*url);
    return 0;
  }
  std::string_view input = rest;
  std::optional<Url> base;
  if ((mode & 1) != 0 && nul != std::string_view::npos) {
    if (auto parsed = talvoro::url::parse(first)) {
      check_round_trip(*parsed);
      base = std::move(*parsed);
    }
    input = second;
  }
  if (auto url = talvoro::url::parse(input, base ? &*base : nullptr)) check_round_trip(*url);
  return 0;
}
