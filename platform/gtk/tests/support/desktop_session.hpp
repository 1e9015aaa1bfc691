// The desktop one test binary runs in, started before the first test and
// stopped after the last: a virtual X server, a private session bus, private
// XDG directories, and a fake system browser that writes down every URL it is
// asked to open.
//
// One X server serves the whole binary because GTK opens its display once per
// process. The session bus is our own so that nothing (GIO, WebKit, GTK) falls
// back to D-Bus autolaunch, which would leave daemons behind; CI runs as root
// with no session bus at all.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gtk/tests/support/child_process.hpp"

namespace gtk_test {

class DesktopSession : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  const std::string& root() const { return root_->path(); }
  const std::string& display() const { return display_; }
  // URLs the fake browser was started with, in order.
  std::vector<std::string> opened() const;
  // Waits until the fake browser has been started with `url`.
  bool wait_opened(const std::string& url, std::chrono::milliseconds timeout) const;
  void clear_opened() const;

 private:
  void make_dirs_and_browser();
  void start_x_server();
  void start_session_bus();

  std::unique_ptr<TempDir> root_;
  std::optional<ChildProcess> xvfb_;
  std::optional<ChildProcess> bus_;
  std::string display_;
  std::string opened_log_;
};

// The session of this binary (set up in main).
DesktopSession& desktop();

// Reads one line from `fd` within `timeout`; nullopt on timeout or end of file.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout);

}  // namespace gtk_test
