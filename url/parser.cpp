#include "url/parser.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "url/code_points.hpp"
#include "url/host.hpp"
#include "url/percent_encode.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace talvoro::url::detail {
namespace {

constexpr int END_OF_INPUT = -1;

bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}
bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

bool is_scheme_code_point(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// A Windows drive letter: an ASCII letter followed by ':' or '|' (normalized: ':' only).
bool is_windows_drive_letter(std::string_view s, bool normalized = false) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Bytes that end a run inside one state, as bit flags per byte, so the loops that skip over
// ordinary code points test one table entry per byte.
enum Stop : uint8_t {
  StopAuthority = 1,         // @ / ? #
  StopHost = 2,              // : [ ] / ? #
  StopPath = 4,              // / ? #
  StopBackslashSpecial = 8,  // a backslash also ends the three above in special URLs
};

constexpr std::array<uint8_t, 256> STOPS = [] {
  std::array<uint8_t, 256> t{};
  for (char c : std::string_view("@/?#")) t[static_cast<unsigned char>(c)] |= StopAuthority;
  for (char c : std::string_view(":[]/?#")) t[static_cast<unsigned char>(c)] |= StopHost;
  for (char c : std::string_view("/?#")) t[static_cast<unsigned char>(c)] |= StopPath;
  t['\\'] |= StopBackslashSpecial;
  return t;
}();

// Whether any byte is non-ASCII (UTF-8 must be checked) or a tab or newline (to be removed),
// sixteen bytes at a time where SSE2 is there (always on x86-64), else eight. The last block is
// read overlapping the one before it, so no byte is left to a loop of its own unless the input
// is shorter than a block.
bool needs_cleaning(std::string_view input) {
  const size_t size = input.size();
#if defined(__SSE2__)
  if (size >= 16) {
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    auto dirty = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input.data() + at));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                       _mm_cmpeq_epi8(v, cr));
      // movemask of v itself gives the top bits: the non-ASCII bytes.
      return (_mm_movemask_epi8(hit) | _mm_movemask_epi8(v)) != 0;
    };
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
      if (dirty(i)) return true;
    }
    return i < size && dirty(size - 16);
  }
#endif
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  auto has_byte = [](uint64_t w, unsigned char b) {
    const uint64_t x = w ^ (ones * b);
    return ((x - ones) & ~x & highs) != 0;
  };
  auto dirty = [&](size_t at) {
    uint64_t w;
    std::memcpy(&w, input.data() + at, sizeof w);
    return (w & highs) != 0 || has_byte(w, '\t') || has_byte(w, '\n') || has_byte(w, '\r');
  };
  if (size >= 8) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      if (dirty(i)) return true;
    }
    return i < size && dirty(size - 8);
  }
  for (char c : input) {
    if (static_cast<unsigned char>(c) >= 0x80 || is_tab_or_newline(c)) return true;
  }
  return false;
}

// The parser's input after the usual preprocessing: read as UTF-8 (invalid sequences become
// U+FFFD), leading and trailing C0 controls and spaces stripped when parsing from scratch, and
// every tab and newline removed. The common input needs none of that and is used in place.
std::string_view prepare_input(std::string_view input, bool trim, std::string& repaired,
                               std::string& stripped) {
  if (trim) {
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  }
  if (!needs_cleaning(input)) return input;
  input = as_valid_utf8(input, repaired);
  if (input.find_first_of("\t\n\r") == std::string_view::npos) return input;
  stripped.reserve(input.size());
  for (char c : input) {
    if (!is_tab_or_newline(c)) stripped.push_back(c);
  }
  return stripped;
}

// Parses the digits of a port; values above 65535 (at any length) fail.
std::optional<uint16_t> parse_port_digits(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

class Parser {
 public:
  Parser(std::string_view input, const Url* base, UrlRecord& url, std::optional<State> override)
      : input_(input),
        base_(base),
        url_(url),
        override_(override),
        state_(override.value_or(State::SchemeStart)),
        special_(is_special_scheme(url.scheme)) {}

  expected<void, std::string> run();

 private:
  enum class Step : uint8_t { Continue, Return, Fail };

  // Inlined into run(): a call per step would save and restore the registers of this large
  // switch every time.
  [[gnu::always_inline]] inline Step dispatch(int c);
  Step scheme_start(int c);
  Step scheme(int c);
  Step scheme_end();
  Step after_scheme();
  Step no_scheme(int c);
  Step special_relative_or_authority(int c);
  Step path_or_authority(int c);
  Step relative(int c);
  Step relative_slash(int c);
  Step special_authority_slashes(int c);
  Step special_authority_ignore_slashes(int c);
  Step authority(int c);
  void flush_credentials();
  Step host(int c);
  Step end_host(int c);
  Step port(int c);
  Step file(int c);
  Step file_slash(int c);
  Step file_host(int c);
  Step path_start(int c);
  Step path(int c);
  void close_segment(int c);
  Step opaque_path(int c);
  Step query(int c);
  Step fragment(int c);

  // State transitions. With reprocess the current code point is read again by the new state
  // ("decrease pointer by 1"). The new state's buffer starts at the next code point it reads.
  void go(State s, bool reprocess = false) {
    if (reprocess) --pointer_;
    state_ = s;
    buffer_start_ = pointer_ + 1;
  }
  // Entering the path state opens a segment: the '/' that precedes it is written now and the
  // segment's bytes follow it directly in url_.path.
  void go_path(bool reprocess) {
    go(State::Path, reprocess);
    segment_start_ = url_.path.size();
    url_.path.push_back('/');
  }
  // The path start state reading c again; when c is the slash that opens a special URL's path,
  // its one action is taken now instead of in another step.
  void go_path_start(int c) {
    if (special_ && (c == '/' || c == '\\')) {
      go_path(false);
    } else {
      go(State::PathStart, true);
    }
  }
  void start_query() {
    url_.query.emplace();
    go(State::Query);
  }
  void start_fragment() {
    url_.fragment.emplace();
    go(State::Fragment);
  }

  Step fail(std::string_view why) {
    error_ = why;
    return Step::Fail;
  }
  Step fail_host(std::string&& why) {
    error_ = std::move(why);
    return Step::Fail;
  }

  // The buffer is always a substring of the input: from buffer_start_ to the current pointer.
  std::string_view buffer() const { return input_.substr(buffer_start_, pointer_ - buffer_start_); }
  bool remaining_starts_with(char c) const {
    return pointer_ + 1 < input_.size() && input_[pointer_ + 1] == c;
  }
  // Moves the pointer over the following code points that keep the state as it is, so that
  // runs of ordinary code points do not go through the state machine one by one.
  template <class Keeps>
  void skip_while(Keeps keeps) {
    size_t next = pointer_ + 1;
    while (next < input_.size() && keeps(input_[next])) ++next;
    pointer_ = next - 1;
  }
  // The index of the first byte from `from` on that is in stop (see Stop), or the end.
  size_t find_stop(size_t from, uint8_t stop) const {
    if (special_) stop |= StopBackslashSpecial;
    while (from < input_.size() && (STOPS[static_cast<unsigned char>(input_[from])] & stop) == 0) {
      ++from;
    }
    return from;
  }
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  // Compared as a view: its size is checked first and the four bytes inline, where
  // std::string == const char* would call memcmp (this is asked once per path segment).
  bool is_file() const { return std::string_view(url_.scheme) == "file"; }
  bool ends_authority(int c) const {
    return c == END_OF_INPUT || is_slash(c) || c == '?' || c == '#';
  }

  void set_scheme(std::string_view scheme) {
    assign_to(url_.scheme, scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  void copy_base_authority();
  void copy_base_path_and_query();
  void shorten_path();
  Step set_host_from_buffer(std::string_view buffer, bool is_opaque);

  std::string_view input_;
  const Url* base_;
  UrlRecord& url_;
  std::optional<State> override_;
  State state_;
  bool special_;
  size_t pointer_ = 0;
  size_t buffer_start_ = 0;
  size_t segment_start_ = 0;
  bool at_sign_seen_ = false;
  bool host_delimiter_seen_ = false;  // ':', '[' or ']' since the authority's buffer began
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::string error_;
};

expected<void, std::string> Parser::run() {
  // pointer_ may step to SIZE_MAX ("before the start") and wraps back to 0 on increment.
  for (;;) {
    const int c =
        pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : END_OF_INPUT;
    const Step step = dispatch(c);
    if (step == Step::Fail) return unexpected(std::move(error_));
    if (step == Step::Return) return {};
    if (pointer_ == input_.size()) return {};
    ++pointer_;
  }
}

inline Parser::Step Parser::dispatch(int c) {
  switch (state_) {
    case State::SchemeStart:
      return scheme_start(c);
    case State::Scheme:
      return scheme(c);
    case State::NoScheme:
      return no_scheme(c);
    case State::SpecialRelativeOrAuthority:
      return special_relative_or_authority(c);
    case State::PathOrAuthority:
      return path_or_authority(c);
    case State::Relative:
      return relative(c);
    case State::RelativeSlash:
      return relative_slash(c);
    case State::SpecialAuthoritySlashes:
      return special_authority_slashes(c);
    case State::SpecialAuthorityIgnoreSlashes:
      return special_authority_ignore_slashes(c);
    case State::Authority:
      return authority(c);
    case State::Host:
    case State::Hostname:
      return host(c);
    case State::Port:
      return port(c);
    case State::File:
      return file(c);
    case State::FileSlash:
      return file_slash(c);
    case State::FileHost:
      return file_host(c);
    case State::PathStart:
      return path_start(c);
    case State::Path:
      return path(c);
    case State::OpaquePath:
      return opaque_path(c);
    case State::Query:
      return query(c);
    case State::Fragment:
      return fragment(c);
  }
  return fail("internal: unknown parser state");
}

Parser::Step Parser::scheme_start(int c) {
  if (is_ascii_alpha(c)) {
    state_ = State::Scheme;
    buffer_start_ = pointer_;
    skip_while([](char ch) { return is_scheme_code_point(ch); });
  } else if (!override_) {
    go(State::NoScheme, true);
  } else {
    return fail("scheme must start with an ASCII letter");
  }
  return Step::Continue;
}

Parser::Step Parser::scheme(int c) {
  if (is_scheme_code_point(c)) {
    skip_while([](char ch) { return is_scheme_code_point(ch); });
    return Step::Continue;
  }
  if (c == ':') return scheme_end();
  if (override_) return fail("scheme contains a code point that is not allowed");
  // Not a scheme after all: start over, reading the input as relative.
  state_ = State::NoScheme;
  pointer_ = SIZE_MAX;
  return Step::Continue;
}

Parser::Step Parser::scheme_end() {
  if (!override_) {
    assign_to(url_.scheme, buffer());
    for (char& ch : url_.scheme) ch = ascii_lower(ch);
    special_ = is_special_scheme(url_.scheme);
    return after_scheme();
  }
  std::string scheme(buffer());
  for (char& ch : scheme) ch = ascii_lower(ch);
  // The protocol setter cannot move a URL between special and non-special schemes, nor make a
  // URL with credentials, a port or an empty host into a file URL (or back).
  if (is_special_scheme(url_.scheme) != is_special_scheme(scheme)) return Step::Return;
  if ((url_.includes_credentials() || url_.port) && std::string_view(scheme) == "file")
    return Step::Return;
  if (is_file() && url_.has_host && url_.host.empty()) return Step::Return;
  set_scheme(scheme);
  if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
  return Step::Return;
}

Parser::Step Parser::after_scheme() {
  if (is_file()) {
    go(State::File);
  } else if (special_ && base_ != nullptr && base_->scheme() == url_.scheme) {
    go(State::SpecialRelativeOrAuthority);
  } else if (special_) {
    go(State::SpecialAuthoritySlashes);
  } else if (remaining_starts_with('/')) {
    ++pointer_;
    go(State::PathOrAuthority);
  } else {
    url_.opaque_path = true;
    url_.path.clear();
    go(State::OpaquePath);
  }
  return Step::Continue;
}

Parser::Step Parser::no_scheme(int c) {
  if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
    return fail("missing-scheme-non-relative-URL: no scheme and no base URL to resolve against");
  }
  if (base_->has_opaque_path()) {
    set_scheme(base_->scheme());
    url_.opaque_path = true;
    assign_to(url_.path, base_->pathname());
    if (auto q = base_->query()) url_.query.emplace(*q);
    start_fragment();
  } else if (base_->scheme() != "file") {
    go(State::Relative, true);
  } else {
    go(State::File, true);
  }
  return Step::Continue;
}

Parser::Step Parser::special_relative_or_authority(int c) {
  if (c == '/' && remaining_starts_with('/')) {
    ++pointer_;
    go(State::SpecialAuthorityIgnoreSlashes);
  } else {
    go(State::Relative, true);
  }
  return Step::Continue;
}

Parser::Step Parser::path_or_authority(int c) {
  if (c == '/') {
    go(State::Authority);
  } else {
    go_path(true);
  }
  return Step::Continue;
}

void Parser::copy_base_authority() {
  assign_to(url_.username, base_->username());
  assign_to(url_.password, base_->password());
  url_.has_host = base_->has_host();
  assign_to(url_.host, base_->hostname());
  url_.port = base_->port_number();
}

void Parser::copy_base_path_and_query() {
  assign_to(url_.path, base_->pathname());
  url_.query.reset();
  if (auto q = base_->query()) url_.query.emplace(*q);
}

Parser::Step Parser::relative(int c) {
  set_scheme(base_->scheme());
  if (is_slash(c)) {
    go(State::RelativeSlash);
    return Step::Continue;
  }
  copy_base_authority();
  copy_base_path_and_query();
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != END_OF_INPUT) {
    url_.query.reset();
    shorten_path();
    go_path(true);
  }
  return Step::Continue;
}

Parser::Step Parser::relative_slash(int c) {
  if (special_ && (c == '/' || c == '\\')) {
    go(State::SpecialAuthorityIgnoreSlashes);
  } else if (c == '/') {
    go(State::Authority);
  } else {
    copy_base_authority();
    go_path(true);
  }
  return Step::Continue;
}

Parser::Step Parser::special_authority_slashes(int c) {
  if (c == '/' && remaining_starts_with('/')) {
    ++pointer_;
  } else {
    --pointer_;  // c is read again, by the ignore-slashes state
  }
  // The ignore-slashes state, run here rather than a step per byte: it passes over slashes and
  // backslashes and hands the next code point to the authority state.
  skip_while([](char ch) { return ch == '/' || ch == '\\'; });
  go(State::Authority);
  return Step::Continue;
}

Parser::Step Parser::special_authority_ignore_slashes(int c) {
  if (c != '/' && c != '\\') go(State::Authority, true);
  return Step::Continue;
}

// Moves the buffer, up to an '@', into username and password: the first ':' (over all '@'
// seen) separates them and each earlier '@' is kept as "%40".
void Parser::flush_credentials() {
  std::string_view buf = buffer();
  if (at_sign_seen_) (password_token_seen_ ? url_.password : url_.username).append("%40");
  if (!password_token_seen_) {
    const size_t colon = buf.find(':');
    append_percent_encoded(url_.username, buf.substr(0, colon), EncodeSet::Userinfo);
    if (colon == std::string_view::npos) return;
    password_token_seen_ = true;
    buf.remove_prefix(colon + 1);
  }
  append_percent_encoded(url_.password, buf, EncodeSet::Userinfo);
}

Parser::Step Parser::authority(int c) {
  if (c == '@') {
    flush_credentials();
    at_sign_seen_ = true;
    buffer_start_ = pointer_ + 1;
    host_delimiter_seen_ = false;
  } else if (ends_authority(c)) {
    if (at_sign_seen_ && pointer_ == buffer_start_) {
      return fail("host-missing: credentials are not followed by a host");
    }
    // Without ':', '[' or ']' in it the host state would read the whole buffer as the host and
    // stop at c, so that is done here; otherwise it reads the buffer again.
    if (!host_delimiter_seen_) return end_host(c);
    pointer_ = buffer_start_;
    go(State::Host, true);
  } else {
    // Up to the next byte that ends the authority, noting whether the host would stop earlier.
    uint8_t stop = StopAuthority;
    if (special_) stop |= StopBackslashSpecial;
    size_t at = pointer_;
    for (; at < input_.size(); ++at) {
      const uint8_t flags = STOPS[static_cast<unsigned char>(input_[at])];
      if (at != pointer_ && (flags & stop) != 0) break;
      if ((flags & StopHost) != 0) host_delimiter_seen_ = true;
    }
    pointer_ = at - 1;
  }
  return Step::Continue;
}

Parser::Step Parser::set_host_from_buffer(std::string_view buf, bool is_opaque) {
  // Parsing from scratch the host goes straight into the record; a setter must keep the old host
  // if the new one fails, so it parses into a copy first.
  std::string scratch;
  std::string& host = override_ ? scratch : url_.host;
  host.clear();
  if (auto parsed = parse_host(buf, is_opaque, host); !parsed) {
    return fail_host(std::move(parsed.error()));
  }
  url_.has_host = true;
  if (override_) url_.host = std::move(scratch);
  return Step::Continue;
}

Parser::Step Parser::host(int c) {
  if (override_ && is_file()) {
    go(State::FileHost, true);
    return Step::Continue;
  }
  if (c == ':' && !inside_brackets_) {
    const std::string_view buf = buffer();
    if (buf.empty()) return fail("host-missing: port without a host");
    if (override_ == State::Hostname) return fail("hostname cannot contain a port");
    if (set_host_from_buffer(buf, !special_) == Step::Fail) return Step::Fail;
    go(State::Port);
  } else if (ends_authority(c)) {
    return end_host(c);
  } else if (c == '[') {
    inside_brackets_ = true;
  } else if (c == ']') {
    inside_brackets_ = false;
  } else {
    pointer_ = find_stop(pointer_ + 1, StopHost) - 1;
  }
  return Step::Continue;
}

// The host state at the code point that ends the authority: the buffer is the host.
Parser::Step Parser::end_host(int c) {
  const std::string_view buf = buffer();
  if (special_ && buf.empty()) return fail("host-missing: special URL without a host");
  if (override_ && buf.empty() && (url_.includes_credentials() || url_.port)) {
    return Step::Return;
  }
  if (set_host_from_buffer(buf, !special_) == Step::Fail) return Step::Fail;
  if (override_) return Step::Return;
  go_path_start(c);
  return Step::Continue;
}

Parser::Step Parser::port(int c) {
  if (is_ascii_digit(c)) {
    skip_while([](char ch) { return is_ascii_digit(ch); });
    return Step::Continue;
  }
  if (!ends_authority(c) && !override_) {
    return fail("port-invalid: port contains a code point that is not a digit");
  }
  if (const std::string_view buf = buffer(); !buf.empty()) {
    const auto value = parse_port_digits(buf);
    if (!value) return fail("port-out-of-range: port is greater than 65535");
    url_.port = value == default_port(url_.scheme) ? std::nullopt : value;
  }
  if (override_) return Step::Return;
  go_path_start(c);
  return Step::Continue;
}

Parser::Step Parser::file(int c) {
  set_scheme("file");
  url_.has_host = true;
  url_.host.clear();
  if (c == '/' || c == '\\') {
    go(State::FileSlash);
  } else if (base_ != nullptr && base_->scheme() == "file") {
    assign_to(url_.host, base_->hostname());
    copy_base_path_and_query();
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != END_OF_INPUT) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter(input_.substr(pointer_))) {
        shorten_path();
      } else {
        url_.path.clear();
      }
      go_path(true);
    }
  } else {
    go_path(true);
  }
  return Step::Continue;
}

Parser::Step Parser::file_slash(int c) {
  if (c == '/' || c == '\\') {
    go(State::FileHost);
    return Step::Continue;
  }
  if (base_ != nullptr && base_->scheme() == "file") {
    assign_to(url_.host, base_->hostname());
    // A path relative to a drive keeps the base's drive ("file:/x" against "file:///C:/a").
    const std::string_view base_path = base_->pathname();
    const std::string_view first = base_path.substr(0, base_path.find('/', 1));
    if (!starts_with_windows_drive_letter(input_.substr(pointer_)) &&
        is_windows_drive_letter(first.substr(first.empty() ? 0 : 1), true)) {
      url_.path.append(first);
    }
  }
  go_path(true);
  return Step::Continue;
}

Parser::Step Parser::file_host(int c) {
  if (c != END_OF_INPUT && c != '/' && c != '\\' && c != '?' && c != '#') return Step::Continue;
  const std::string_view buf = buffer();
  if (!override_ && is_windows_drive_letter(buf)) {
    // "file://C:/" — the drive letter is the first path segment, not a host.
    go_path(true);
    url_.path.append(buf);
    return Step::Continue;
  }
  if (buf.empty()) {
    url_.has_host = true;
    url_.host.clear();
  } else {
    if (set_host_from_buffer(buf, false) == Step::Fail) return Step::Fail;
    if (url_.host == "localhost") url_.host.clear();
  }
  if (override_) return Step::Return;
  go(State::PathStart, true);
  return Step::Continue;
}

Parser::Step Parser::path_start(int c) {
  if (special_) {
    go_path(c != '/' && c != '\\');
  } else if (!override_ && c == '?') {
    start_query();
  } else if (!override_ && c == '#') {
    start_fragment();
  } else if (c != END_OF_INPUT) {
    go_path(c != '/');
  } else if (override_ && !url_.has_host) {
    url_.path.push_back('/');
  }
  return Step::Continue;
}

void Parser::shorten_path() {
  std::string& p = url_.path;
  if (is_file() && p.size() == 3 && p[0] == '/' &&
      is_windows_drive_letter(std::string_view(p).substr(1), true)) {
    return;
  }
  const size_t last = p.rfind('/');
  if (last != std::string::npos) p.resize(last);
}

void Parser::close_segment(int c) {
  const std::string_view segment = std::string_view(url_.path).substr(segment_start_ + 1);
  const bool slash = is_slash(c);
  if (is_double_dot(segment)) {
    url_.path.resize(segment_start_);
    shorten_path();
    if (!slash) url_.path.push_back('/');
  } else if (is_single_dot(segment)) {
    url_.path.resize(segment_start_);
    if (!slash) url_.path.push_back('/');
  } else if (is_file() && segment_start_ == 0 && is_windows_drive_letter(segment)) {
    url_.path[2] = ':';
  }
}

Parser::Step Parser::path(int c) {
  const bool query_or_fragment = !override_ && (c == '?' || c == '#');
  if (c == END_OF_INPUT || is_slash(c) || query_or_fragment) {
    close_segment(c);
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != END_OF_INPUT) {
      go_path(false);
    }
    return Step::Continue;
  }
  // Copy the rest of the segment in one go. With a state override '?' and '#' are part of it.
  size_t end = pointer_ + 1;
  while (true) {
    end = find_stop(end, StopPath);
    if (end == input_.size() || !override_ || input_[end] == '/' || input_[end] == '\\') break;
    ++end;
  }
  append_percent_encoded(url_.path, input_.substr(pointer_, end - pointer_), EncodeSet::Path);
  if (end == input_.size()) {
    pointer_ = end - 1;
    return Step::Continue;
  }
  // The byte that ends the segment ('/', '?' or '#') is taken now rather than in another step.
  pointer_ = end;
  return path(static_cast<unsigned char>(input_[end]));
}

Parser::Step Parser::opaque_path(int c) {
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space right before the query or fragment is encoded so that removing them later cannot
    // leave the path ending in a space.
    const bool before_delimiter = remaining_starts_with('?') || remaining_starts_with('#');
    url_.path.append(before_delimiter ? "%20" : " ");
  } else if (c != END_OF_INPUT) {
    size_t end = pointer_ + 1;
    while (end < input_.size() && input_[end] != '?' && input_[end] != '#' && input_[end] != ' ') {
      ++end;
    }
    append_percent_encoded(url_.path, input_.substr(pointer_, end - pointer_),
                           EncodeSet::C0Control);
    pointer_ = end - 1;
  }
  return Step::Continue;
}

Parser::Step Parser::query(int c) {
  if ((!override_ && c == '#') || c == END_OF_INPUT) {
    if (c == '#') start_fragment();
    return Step::Continue;
  }
  // The query runs to the next '#' (to the end with a state override, where '#' is encoded).
  size_t end = input_.size();
  if (!override_) {
    const size_t from = pointer_ + 1;
    if (const void* hash = std::memchr(input_.data() + from, '#', input_.size() - from)) {
      end = static_cast<size_t>(static_cast<const char*>(hash) - input_.data());
    }
  }
  append_percent_encoded(*url_.query, input_.substr(pointer_, end - pointer_),
                         special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
  if (end == input_.size()) {
    pointer_ = end - 1;
  } else {
    // The '#' that ends the query, taken now rather than in another step.
    pointer_ = end;
    start_fragment();
  }
  return Step::Continue;
}

Parser::Step Parser::fragment(int c) {
  if (c == END_OF_INPUT) return Step::Continue;
  append_percent_encoded(*url_.fragment, input_.substr(pointer_), EncodeSet::Fragment);
  pointer_ = input_.size() - 1;
  return Step::Continue;
}

}  // namespace

expected<void, std::string> basic_parse(std::string_view input, const Url* base, UrlRecord& url,
                                        std::optional<State> state_override) {
  std::string repaired;
  std::string stripped;
  const std::string_view prepared =
      prepare_input(input, !state_override.has_value(), repaired, stripped);
  Parser parser(prepared, base, url, state_override);
  return parser.run();
}

}  // namespace talvoro::url::detail
