// When a navigation is put to the window's navigation hook.
//
// WebKitGTK's navigation-action decision does not say which frame navigates, so
// it cannot tell a main-frame navigation from an iframe's. Navigations the
// engine loads itself are therefore let through at the action, and judged:
// - before their request is sent, when the web process asks (the navigation
//   guard, see navigation_query.hpp), for http and https, redirects included;
// - otherwise when their main-frame response arrives (the response decision
//   marks the main frame's main resource; the document is never shown when the
//   hook refuses it).
// A URL the engine cannot load (mailto:, tel:, a custom scheme) and one it
// loads without a request (about:blank and every other about: URL) has no
// response, so it goes to the hook at the action, from whichever frame: the
// action does not say which, and a frame refused about:blank keeps the empty
// about:blank document it started with.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/navigation_query.hpp"

namespace platform::gtk {

enum class HookPoint {
  AtAction,   // ask now; ignore the navigation when the hook says no
  AtResponse  // let it go on; ask before its request or when its response arrives
};

HookPoint hook_point_for(std::string_view uri);

// The navigations a window's engine let through lately, which the web process
// may ask about. A query that matches none is not a navigation (the web process
// cannot tell a subresource of the page's own URI from its document) and is let
// through unasked.
class PendingNavigations {
 public:
  static constexpr size_t CAPACITY = 32;  // iframe navigations are never asked about

  void expect(std::string uri, RequestStep step);
  // Removes and reports a matching entry.
  bool take(const std::string& uri, RequestStep step);
  // The URI of the newest entry of `step`, left in place.
  std::optional<std::string> latest(RequestStep step) const;

 private:
  std::deque<std::pair<std::string, RequestStep>> entries_;
};

}  // namespace platform::gtk
