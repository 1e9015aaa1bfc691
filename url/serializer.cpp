#include "url/serializer.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace talvoro::url {
namespace detail {
namespace {

// "/." keeps a path whose first segment is empty from reading as "//host" when there is no host.
bool needs_path_guard(const UrlRecord& r) {
  return !r.has_host && !r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/';
}

size_t digit_count(uint16_t port) {
  size_t n = 1;
  while (port >= 10) {
    port = static_cast<uint16_t>(port / 10);
    ++n;
  }
  return n;
}

// The exact length of the serialization.
size_t serialized_size(const UrlRecord& r) {
  size_t n = r.scheme.size() + 1 + r.path.size();
  if (r.has_host) {
    n += 2 + r.username.size() + r.host.size();
    if (!r.password.empty()) n += 1 + r.password.size();
    if (r.includes_credentials()) n += 1;
    if (r.port) n += 1 + digit_count(*r.port);
  }
  if (needs_path_guard(r)) n += 2;
  if (r.query) n += 1 + r.query->size();
  if (r.fragment) n += 1 + r.fragment->size();
  return n;
}

// Writes into a buffer sized up front, so serializing is one allocation and plain copies.
class Writer {
 public:
  explicit Writer(char* out) : begin_(out), at_(out) {}
  // Components are mostly short: those of up to 16 bytes are copied as two overlapping words
  // (or three bytes) inline rather than through a call to memcpy each.
  void put(std::string_view s) {
    const size_t n = s.size();
    const char* from = s.data();
    if (n > 16) {
      std::memcpy(at_, from, n);
    } else if (n >= 8) {
      copy_two<uint64_t>(from, n);
    } else if (n >= 4) {
      copy_two<uint32_t>(from, n);
    } else if (n > 0) {
      at_[0] = from[0];
      at_[n / 2] = from[n / 2];
      at_[n - 1] = from[n - 1];
    }
    at_ += n;
  }
  void put(char c) { *at_++ = c; }
  void put_number(uint16_t value, size_t digits) {
    for (size_t i = digits; i > 0; --i) {
      at_[i - 1] = static_cast<char>('0' + value % 10);
      value = static_cast<uint16_t>(value / 10);
    }
    at_ += digits;
  }
  uint32_t offset() const { return static_cast<uint32_t>(at_ - begin_); }

 private:
  // Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as the first and the last word.
  template <class Word>
  void copy_two(const char* from, size_t n) {
    Word first;
    Word last;
    std::memcpy(&first, from, sizeof first);
    std::memcpy(&last, from + n - sizeof last, sizeof last);
    std::memcpy(at_, &first, sizeof first);
    std::memcpy(at_ + n - sizeof last, &last, sizeof last);
  }

  char* begin_;
  char* at_;
};

}  // namespace

expected<Url, std::string> UrlBuilder::build(const UrlRecord& record) {
  Url url;
  if (auto filled = fill(url, record); !filled) return unexpected(std::move(filled.error()));
  return url;
}

expected<void, std::string> UrlBuilder::fill(Url& url, const UrlRecord& r) {
  const size_t size = serialized_size(r);
  if (size >= Url::ABSENT) return unexpected("URL is too long (4 GiB or more)");
  auto write = [&](char* buffer, size_t) {
    Writer w(buffer);
    w.put(r.scheme);
    url.scheme_end_ = w.offset();
    w.put(':');
    if (r.has_host) w.put("//");
    url.username_begin_ = w.offset();
    w.put(r.username);
    url.username_end_ = w.offset();
    if (!r.password.empty()) w.put(':');
    url.password_begin_ = w.offset();
    w.put(r.password);
    url.password_end_ = w.offset();
    if (r.includes_credentials()) w.put('@');
    url.host_begin_ = w.offset();
    w.put(r.host);
    url.host_end_ = w.offset();
    if (r.port) {
      w.put(':');
      w.put_number(*r.port, digit_count(*r.port));
    }
    url.port_end_ = w.offset();
    if (needs_path_guard(r)) w.put("/.");
    url.path_begin_ = w.offset();
    w.put(r.path);
    url.query_begin_ = Url::ABSENT;
    url.fragment_begin_ = Url::ABSENT;
    if (r.query) {
      url.query_begin_ = w.offset();
      w.put('?');
      w.put(*r.query);
    }
    if (r.fragment) {
      url.fragment_begin_ = w.offset();
      w.put('#');
      w.put(*r.fragment);
    }
    return size;
  };
#if defined(__cpp_lib_string_resize_and_overwrite)
  // Written in place, without zero-filling the buffer first.
  url.href_.resize_and_overwrite(size, write);
#else
  url.href_.resize(size);
  write(url.href_.data(), size);
#endif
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
