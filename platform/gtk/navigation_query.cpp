#include "platform/gtk/navigation_query.hpp"

#include <charconv>

namespace platform::gtk {
namespace {

bool network_uri(std::string_view uri) {
  // The engine writes schemes in lower case.
  return uri.starts_with("http://") || uri.starts_with("https://");
}

}  // namespace

std::expected<std::string, std::string> encode_query(const NavigationQuery& query) {
  if (query.uri.empty()) return std::unexpected(std::string("the URI is empty"));
  if (query.uri.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(std::string("the URI has a line break"));
  }
  std::string line = std::to_string(query.page_id);
  line += query.step == RequestStep::First ? " F " : " R ";
  line += query.uri;
  line += '\n';
  if (line.size() > MAX_QUERY_LINE) return std::unexpected(std::string("the URI is too long"));
  return line;
}

std::expected<NavigationQuery, std::string> decode_query(std::string_view line) {
  const auto fail = [](const char* why) { return std::unexpected(std::string(why)); };
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || space == 0) return fail("no page id");
  NavigationQuery query;
  const char* first = line.data();
  const char* last = line.data() + space;
  auto [end, error] = std::from_chars(first, last, query.page_id);
  if (error != std::errc() || end != last) return fail("the page id is not a number");
  std::string_view rest = line.substr(space + 1);
  if (rest.size() < 3 || rest[1] != ' ') return fail("no step");
  if (rest[0] == 'F') {
    query.step = RequestStep::First;
  } else if (rest[0] == 'R') {
    query.step = RequestStep::Redirect;
  } else {
    return fail("an unknown step");
  }
  query.uri = std::string(rest.substr(2));
  if (query.uri.find_first_of("\r\n") != std::string::npos) return fail("a line break in the URI");
  return query;
}

std::optional<RequestStep> main_frame_step(std::string_view request_uri,
                                           std::string_view redirected_from,
                                           std::string_view page_uri) {
  if (!network_uri(request_uri) || page_uri.empty()) return std::nullopt;
  if (redirected_from.empty()) {
    if (request_uri == page_uri) return RequestStep::First;
    return std::nullopt;
  }
  // The page keeps the URI it asked for until the redirect has gone through.
  if (redirected_from == page_uri) return RequestStep::Redirect;
  return std::nullopt;
}

}  // namespace platform::gtk
