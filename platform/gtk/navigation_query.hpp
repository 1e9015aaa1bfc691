// The question the web process puts to the UI process before it sends a request
// for its main frame's document, and the answer.
//
// WebKitGTK's navigation-action decision (UI process) does not say which frame
// navigates. The web process knows a little more: while the main frame loads a
// document, the page's URI is that document's, so a request for exactly that
// URI (or a redirect away from it) is the main frame's. The web process stops
// before sending such a request, asks over a Unix socket, and sends it only when
// the answer lets it.
//
// One query per line: "<page id> <F|R> <uri>\n" (F: the first request of a
// navigation, R: a redirect); the answer is one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform::gtk {

enum class RequestStep { First, Redirect };

struct NavigationQuery {
  uint64_t page_id = 0;
  RequestStep step = RequestStep::First;
  std::string uri;
  friend bool operator==(const NavigationQuery&, const NavigationQuery&) = default;
};

// Longer queries are never sent: such a navigation is judged at its response.
inline constexpr size_t MAX_QUERY_LINE = 64 * 1024;
inline constexpr char ANSWER_ALLOW = 'y';
inline constexpr char ANSWER_REFUSE = 'n';

// A refused request is pointed here instead: the UI process fails every request
// of this scheme, so the load fails without leaving the machine and the page
// that was showing stays.
inline constexpr std::string_view REFUSED_SCHEME = "refused-navigation";
inline constexpr const char* REFUSED_URI = "refused-navigation://refused/";

// The line for `query`, newline included; an error when it cannot be one line.
std::expected<std::string, std::string> encode_query(const NavigationQuery& query);
// `line` without its newline.
std::expected<NavigationQuery, std::string> decode_query(std::string_view line);

// Which step of the main frame's navigation a request is, from what the web
// process knows when it is about to be sent; nullopt for every other request
// (subresources, frames, schemes that never reach the network).
// `redirected_from` is the URI whose response redirected here (empty if none).
std::optional<RequestStep> main_frame_step(std::string_view request_uri,
                                           std::string_view redirected_from,
                                           std::string_view page_uri);

}  // namespace platform::gtk
