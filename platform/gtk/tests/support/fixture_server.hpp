// A small HTTP/1.1 server on 127.0.0.1 for fixture pages. It serves fixed
// documents by path and writes down every request, so a page can report to the
// test by fetching "/report?...". Connections are multiplexed on one thread, so
// an idle (preconnected) socket never holds up the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gtk_test {

struct Document {
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::string location;  // set: a 302 redirect there
  int status = 0;        // set: answered with this status (200, 302, 404 or 503)
};

class FixtureServer {
 public:
  FixtureServer();  // listens on an ephemeral port
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  std::string url(const std::string& path) const { return origin() + path; }

  void serve(const std::string& path, Document document);
  void serve_html(const std::string& path, std::string html) {
    serve(path, {"text/html; charset=utf-8", std::move(html), ""});
  }

  void serve_redirect(const std::string& path, std::string location) {
    serve(path, {"text/plain", "", std::move(location)});
  }

  // Request targets ("/path?query"), in arrival order.
  std::vector<std::string> requests() const;
  // Query strings of "/report" requests, in arrival order (percent-decoded).
  std::vector<std::string> reports() const;
  // Waits for a report containing `needle`; returns it.
  std::optional<std::string> wait_report(const std::string& needle,
                                         std::chrono::milliseconds timeout) const;
  bool wait_request(const std::string& target, std::chrono::milliseconds timeout) const;

 private:
  struct Connection;
  void loop();
  bool on_readable(Connection& connection);
  std::string answer(const std::string& target);

  int listener_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Document> documents_;
  std::vector<std::string> requests_;
  std::vector<std::string> reports_;
  std::thread thread_;
};

std::string percent_decode(const std::string& text);

}  // namespace gtk_test
