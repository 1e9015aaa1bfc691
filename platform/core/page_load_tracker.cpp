#include "platform/core/page_load_tracker.hpp"

namespace platform {

void PageLoadTracker::load_started() {
  // A new load replaces one still under way: only the latest one is reported.
  loading_ = true;
  started_reported_ = false;
  refused_ = false;
  uri_.clear();
}

std::vector<PageLoadTracker::Event> PageLoadTracker::main_response(const std::string& uri,
                                                                   bool allowed) {
  if (!loading_) return {};
  if (!allowed) {
    refused_ = true;
    return {};
  }
  refused_ = false;
  uri_ = uri;
  if (started_reported_) return {};
  started_reported_ = true;
  return {{uri, PageLoadEvent::Started}};
}

std::vector<PageLoadTracker::Event> PageLoadTracker::load_finished(const std::string& current_uri) {
  if (!loading_) return {};
  loading_ = false;
  if (refused_) return {};
  std::vector<Event> events;
  // Loads without a response (an error page, about:blank) start and end here.
  if (!started_reported_) events.emplace_back(current_uri, PageLoadEvent::Started);
  events.emplace_back(current_uri.empty() ? uri_ : current_uri, PageLoadEvent::Finished);
  return events;
}

std::vector<PageLoadTracker::Event> PageLoadTracker::load_failed(const std::string& failing_uri) {
  if (!loading_) return {};
  loading_ = false;
  if (refused_) return {};
  std::vector<Event> events;
  const std::string& uri = failing_uri.empty() ? uri_ : failing_uri;
  if (!started_reported_) events.emplace_back(uri, PageLoadEvent::Started);
  events.emplace_back(uri, PageLoadEvent::Failed);
  return events;
}

}  // namespace platform
