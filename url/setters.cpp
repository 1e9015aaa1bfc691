// The URL API setters: each re-runs the basic URL parser on the URL's record with a state
// override, then serializes the record again.
#include "url/parser.hpp"
#include "url/percent_encode.hpp"
#include "url/serializer.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace talvoro::url {

using detail::State;

namespace {

void run_override(detail::UrlRecord& record, std::string_view value, State state) {
  // A failed override parse leaves whatever it set before failing, as the URL API does.
  (void)detail::basic_parse(value, nullptr, record, state);
}

std::string_view strip_leading(std::string_view value, char c) {
  if (!value.empty() && value.front() == c) value.remove_prefix(1);
  return value;
}

}  // namespace

expected<void, std::string> Url::set_href(std::string_view value) {
  auto parsed = parse(value);
  if (!parsed) return unexpected(std::move(parsed.error()));
  *this = std::move(*parsed);
  return {};
}

void Url::set_protocol(std::string_view value) {
  detail::UrlRecord record = to_record();
  std::string input;
  input.reserve(value.size() + 1);
  input.append(value).push_back(':');
  run_override(record, input, State::SchemeStart);
  assign(record);
}

void Url::set_username(std::string_view value) {
  detail::UrlRecord record = to_record();
  if (record.cannot_have_credentials_or_port()) return;
  std::string storage;
  record.username.clear();
  detail::append_percent_encoded(record.username, detail::as_valid_utf8(value, storage),
                                 detail::EncodeSet::Userinfo);
  assign(record);
}

void Url::set_password(std::string_view value) {
  detail::UrlRecord record = to_record();
  if (record.cannot_have_credentials_or_port()) return;
  std::string storage;
  record.password.clear();
  detail::append_percent_encoded(record.password, detail::as_valid_utf8(value, storage),
                                 detail::EncodeSet::Userinfo);
  assign(record);
}

void Url::set_host(std::string_view value) {
  if (opaque_path_) return;
  detail::UrlRecord record = to_record();
  run_override(record, value, State::Host);
  assign(record);
}

void Url::set_hostname(std::string_view value) {
  if (opaque_path_) return;
  detail::UrlRecord record = to_record();
  run_override(record, value, State::Hostname);
  assign(record);
}

void Url::set_port(std::string_view value) {
  detail::UrlRecord record = to_record();
  if (record.cannot_have_credentials_or_port()) return;
  if (value.empty()) {
    record.port.reset();
  } else {
    run_override(record, value, State::Port);
  }
  assign(record);
}

expected<void, std::string> Url::set_pathname(std::string_view value) {
  if (opaque_path_) return unexpected("URL has an opaque path, which cannot be replaced");
  detail::UrlRecord record = to_record();
  record.path.clear();
  run_override(record, value, State::PathStart);
  assign(record);
  return {};
}

void Url::set_search(std::string_view value) {
  detail::UrlRecord record = to_record();
  if (value.empty()) {
    record.query.reset();
  } else {
    record.query.emplace();
    run_override(record, strip_leading(value, '?'), State::Query);
  }
  assign(record);
}

void Url::set_hash(std::string_view value) {
  detail::UrlRecord record = to_record();
  if (value.empty()) {
    record.fragment.reset();
  } else {
    record.fragment.emplace();
    run_override(record, strip_leading(value, '#'), State::Fragment);
  }
  assign(record);
}

}  // namespace talvoro::url
