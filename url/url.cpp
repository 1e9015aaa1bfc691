#include "url/url.hpp"

#include "url/parser.hpp"
#include "url/serializer.hpp"
#include "url/url_record.hpp"

namespace talvoro::url {
namespace detail {

void UrlRecord::clear() {
  scheme.clear();
  username.clear();
  password.clear();
  has_host = false;
  host.clear();
  port.reset();
  opaque_path = false;
  path.clear();
  query.reset();
  fragment.reset();
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace detail

namespace {
constexpr size_t KEPT_SCRATCH_CAPACITY = size_t{16} * 1024;
}  // namespace

expected<Url, std::string> parse(std::string_view input, const Url* base) {
  if (auto normalized = detail::UrlBuilder::parse_normalized(input)) return std::move(*normalized);
  return detail::parse_in_full(input, base);
}

namespace detail {

expected<Url, std::string> parse_in_full(std::string_view input, const Url* base) {
  // One record per thread, reused: its strings keep their capacity, so a parse allocates only
  // the resulting href. Not on Windows: with MinGW-w64 (GCC 12, emulated TLS, winpthreads) the
  // destructors of thread_local objects corrupt the heap when threads end.
#ifdef _WIN32
  detail::UrlRecord record;
#else
  thread_local detail::UrlRecord record;
#endif
  record.clear();
  auto parsed = detail::basic_parse(input, base, record);
  auto result = parsed ? detail::UrlBuilder::build(record) : unexpected(std::move(parsed.error()));
  // Do not let one huge URL pin its buffers to the thread.
  if (input.size() > KEPT_SCRATCH_CAPACITY) record = detail::UrlRecord{};
  return result;
}

}  // namespace detail

uint32_t Url::path_end() const {
  if (query_begin_ != ABSENT) return query_begin_;
  if (fragment_begin_ != ABSENT) return fragment_begin_;
  return static_cast<uint32_t>(href_.size());
}

std::optional<uint16_t> Url::port_number() const {
  if (!has_port_) return std::nullopt;
  return port_;
}

std::optional<uint16_t> Url::effective_port() const {
  if (has_port_) return port_;
  return detail::default_port(scheme());
}

std::optional<std::string_view> Url::query() const {
  if (query_begin_ == ABSENT) return std::nullopt;
  const uint32_t end =
      fragment_begin_ != ABSENT ? fragment_begin_ : static_cast<uint32_t>(href_.size());
  return view(query_begin_ + 1, end);
}

std::string_view Url::search() const {
  const auto q = query();
  if (!q || q->empty()) return "";
  return view(query_begin_, query_begin_ + 1 + static_cast<uint32_t>(q->size()));
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_begin_ == ABSENT) return std::nullopt;
  return view(fragment_begin_ + 1, static_cast<uint32_t>(href_.size()));
}

std::string_view Url::hash() const {
  const auto f = fragment();
  if (!f || f->empty()) return "";
  return view(fragment_begin_, static_cast<uint32_t>(href_.size()));
}

bool Url::is_special() const {
  return detail::is_special_scheme(scheme());
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // Without a blob URL store, a blob URL's origin is that of the http(s) URL in its path.
    const auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (!is_special() || s == "file") return "null";
  std::string out;
  out.reserve(s.size() + 3 + host().size());
  out.append(s).append("://").append(host());
  return out;
}

}  // namespace talvoro::url
