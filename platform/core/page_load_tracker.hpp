// Main-frame load events as the page-load hook sees them.
//
// WebKit announces a load before it knows the URL the page asked for (the web
// view still reports the old one), and announces the end of a load the
// navigation hook refused. The tracker reports a load as started when its
// main-frame response is let through, with that response's URL, and stays
// silent about loads the hook refused.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/backend.hpp"

namespace platform {

class PageLoadTracker {
 public:
  using Event = std::pair<std::string, PageLoadEvent>;

  void load_started();
  // The main frame's response for the current load, and whether the hook let it through.
  std::vector<Event> main_response(const std::string& uri, bool allowed);
  // `current_uri` is the web view's URI when the load ends.
  std::vector<Event> load_finished(const std::string& current_uri);
  // The load ended without its document (no answer, a network or TLS error):
  // reported as Failed, never as Finished; the end that follows reports nothing.
  std::vector<Event> load_failed(const std::string& failing_uri);
  // Whether the load under way has had its main response judged already.
  bool judged() const { return loading_ && (started_reported_ || refused_); }

 private:
  bool loading_ = false;
  bool started_reported_ = false;
  bool refused_ = false;
  std::string uri_;
};

}  // namespace platform
