#include "url/serializer.hpp"

#include <cstdint>

namespace talvoro::url {
namespace detail {
namespace {

uint32_t offset(const std::string& s) {
  return static_cast<uint32_t>(s.size());
}

// "/." keeps a path whose first segment is empty from reading as "//host" when there is no host.
bool needs_path_guard(const UrlRecord& r) {
  return !r.has_host && !r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/';
}

size_t serialized_size(const UrlRecord& r) {
  size_t n = r.scheme.size() + 1 + r.path.size() + 2;
  if (r.has_host) n += 2 + r.username.size() + 1 + r.password.size() + 1 + r.host.size() + 6;
  if (r.query) n += 1 + r.query->size();
  if (r.fragment) n += 1 + r.fragment->size();
  return n;
}

}  // namespace

std::expected<Url, std::string> UrlBuilder::build(const UrlRecord& record) {
  Url url;
  if (auto filled = fill(url, record); !filled) return std::unexpected(std::move(filled.error()));
  return url;
}

std::expected<void, std::string> UrlBuilder::fill(Url& url, const UrlRecord& r) {
  const size_t size = serialized_size(r);
  if (size >= Url::kAbsent) return std::unexpected("URL is too long (4 GiB or more)");
  std::string& h = url.href_;
  h.clear();
  h.reserve(size);
  h.append(r.scheme);
  url.scheme_end_ = offset(h);
  h.push_back(':');
  if (r.has_host) h.append("//");
  url.username_begin_ = offset(h);
  h.append(r.username);
  url.username_end_ = offset(h);
  if (!r.password.empty()) h.push_back(':');
  url.password_begin_ = offset(h);
  h.append(r.password);
  url.password_end_ = offset(h);
  if (r.includes_credentials()) h.push_back('@');
  url.host_begin_ = offset(h);
  h.append(r.host);
  url.host_end_ = offset(h);
  if (r.port) {
    h.push_back(':');
    h.append(std::to_string(*r.port));
  }
  url.port_end_ = offset(h);
  if (needs_path_guard(r)) h.append("/.");
  url.path_begin_ = offset(h);
  h.append(r.path);
  url.query_begin_ = Url::kAbsent;
  url.fragment_begin_ = Url::kAbsent;
  if (r.query) {
    url.query_begin_ = offset(h);
    h.push_back('?');
    h.append(*r.query);
  }
  if (r.fragment) {
    url.fragment_begin_ = offset(h);
    h.push_back('#');
    h.append(*r.fragment);
  }
  url.has_host_ = r.has_host;
  url.has_port_ = r.port.has_value();
  url.port_ = r.port.value_or(0);
  url.opaque_path_ = r.opaque_path;
  return {};
}

}  // namespace detail

detail::UrlRecord Url::to_record() const {
  detail::UrlRecord r;
  r.scheme.assign(scheme());
  r.username.assign(username());
  r.password.assign(password());
  r.has_host = has_host_;
  r.host.assign(hostname());
  r.port = port_number();
  r.opaque_path = opaque_path_;
  r.path.assign(pathname());
  if (auto q = query()) r.query.emplace(*q);
  if (auto f = fragment()) r.fragment.emplace(*f);
  return r;
}

void Url::assign(const detail::UrlRecord& record) {
  // On the (4 GiB) size failure the URL keeps its previous value.
  Url updated;
  if (detail::UrlBuilder::fill(updated, record)) *this = std::move(updated);
}

}  // namespace talvoro::url
