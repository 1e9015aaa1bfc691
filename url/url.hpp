// talvoro::url — URL parsing and serialization following the WHATWG URL Standard
// (https://url.spec.whatwg.org/), as a UTF-8 parser.
//
// What is covered: the basic URL parser (with base URLs), the URL serializer, host parsing
// (domains through UTS #46 "domain to ASCII", IPv4 with its shorthand forms, IPv6, opaque hosts),
// every percent-encode set, the URL API getters and setters (href, protocol, username, password,
// host, hostname, port, pathname, search, hash), origin serialization, and the
// application/x-www-form-urlencoded parser and serializer (SearchParams).
//
// What is left out:
//  * Query encodings other than UTF-8: this library only parses UTF-8 input, so the parser's
//    "encoding" argument does not exist.
//  * blob: URL entries. origin() applies the rule for a blob URL without a store entry: the origin
//    of the URL in its path when that is http(s), otherwise an opaque origin.
//  * Validation errors that do not cause failure are not reported; a failure carries the name of
//    the validation error that caused it.
//  * A URL object's live URLSearchParams link: SearchParams is a separate value; write it back
//    with set_search(params.serialize()).
//  * On Windows, domain to ASCII goes through the system's IdnToAscii (normaliz), whose UTS #46
//    options are fixed by the system (see idna_win32.cpp for the differences); elsewhere ICU is
//    used with exactly the options the URL Standard asks for, and its Unicode version decides
//    the mapping of code points whose UTS #46 status changed between versions.
//
// Fallible calls return talvoro::url::expected, which is std::expected wherever the standard
// library provides it (see url/expected.hpp). Nothing here throws; input is never trusted to be
// valid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/expected.hpp"
#include "url/search_params.hpp"

namespace talvoro::url {

namespace detail {
struct UrlRecord;
class UrlBuilder;
}  // namespace detail

// A parsed URL. It holds its serialization once plus the offsets of each component inside it,
// so copying is one string copy and every getter is a substring.
class Url {
 public:
  const std::string& href() const { return href_; }
  std::string_view protocol() const { return view(0, scheme_end_ + 1); }
  std::string_view scheme() const { return view(0, scheme_end_); }
  std::string_view username() const { return view(username_begin_, username_end_); }
  std::string_view password() const { return view(password_begin_, password_end_); }
  // host:port when there is a port, else the hostname.
  std::string_view host() const { return view(host_begin_, port_end_); }
  std::string_view hostname() const { return view(host_begin_, host_end_); }
  bool has_host() const { return has_host_; }
  std::string_view port() const { return has_port_ ? view(host_end_ + 1, port_end_) : ""; }
  std::optional<uint16_t> port_number() const;
  // The explicit port, else the default port of a special scheme.
  std::optional<uint16_t> effective_port() const;
  std::string_view pathname() const { return view(path_begin_, path_end()); }
  bool has_opaque_path() const { return opaque_path_; }
  // "?query", or "" when the query is null or empty.
  std::string_view search() const;
  std::optional<std::string_view> query() const;
  // "#fragment", or "" when the fragment is null or empty.
  std::string_view hash() const;
  std::optional<std::string_view> fragment() const;
  bool is_special() const;
  // The serialized origin; "null" for an opaque origin.
  std::string origin() const;

  // Setters with the semantics of the URL API: input that the API would ignore leaves the URL
  // unchanged. set_href and set_pathname say why they made no change.
  expected<void, std::string> set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  expected<void, std::string> set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class detail::UrlBuilder;
  Url() = default;

  std::string_view view(uint32_t begin, uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  uint32_t path_end() const;
  detail::UrlRecord to_record() const;
  void assign(const detail::UrlRecord& record);

  static constexpr uint32_t ABSENT = UINT32_MAX;

  std::string href_;
  uint32_t scheme_end_ = 0;  // index of the ':' after the scheme
  uint32_t username_begin_ = 0;
  uint32_t username_end_ = 0;
  uint32_t password_begin_ = 0;
  uint32_t password_end_ = 0;
  uint32_t host_begin_ = 0;
  uint32_t host_end_ = 0;
  uint32_t port_end_ = 0;             // end of host:port (equals host_end_ without a port)
  uint32_t path_begin_ = 0;           // after any "/." that keeps the path from looking like a host
  uint32_t query_begin_ = ABSENT;     // index of '?', or ABSENT for a null query
  uint32_t fragment_begin_ = ABSENT;  // index of '#', or ABSENT for a null fragment
  uint16_t port_ = 0;
  bool has_port_ = false;
  bool has_host_ = false;
  bool opaque_path_ = false;
};

// Parses input (UTF-8) against an optional base URL. The error names why parsing failed.
expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// Percent-decodes bytes: "%XY" with two hex digits becomes that byte, anything else is kept.
std::string percent_decode(std::string_view input);

}  // namespace talvoro::url
