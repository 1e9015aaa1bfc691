#include "platform/gtk/tests/support/desktop_session.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace gtk_test {
namespace {

DesktopSession* SESSION = nullptr;

bool wait_path(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

DesktopSession& desktop() {
  return *SESSION;
}

std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    line.push_back(c);
  }
}

void DesktopSession::SetUp() {
  SESSION = this;
  root_ = std::make_unique<TempDir>("gtk-desktop");
  make_dirs_and_browser();
  ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to look for
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("GIO_USE_VFS", "local", 1);         // no gvfs daemons
  ::setenv("GSETTINGS_BACKEND", "memory", 1);  // no dconf daemon
  ::unsetenv("WAYLAND_DISPLAY");
  start_x_server();
  start_session_bus();
}

void DesktopSession::TearDown() {
  // GTK keeps its display open for the life of the process (closing it makes
  // GTK itself complain); nothing draws after the last test, so the server may
  // simply go.
  bus_.reset();
  xvfb_.reset();
  root_.reset();
}

void DesktopSession::make_dirs_and_browser() {
  const std::string base = root();
  for (const char* dir : {"/home", "/data", "/config", "/cache", "/runtime"}) {
    std::filesystem::create_directories(base + dir);
  }
  ::chmod((base + "/runtime").c_str(), 0700);
  ::setenv("HOME", (base + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
  opened_log_ = base + "/opened.txt";
  write_file(opened_log_, "");
  write_file(
      base + "/bin/record-url",
      "#!/bin/sh\nfor url in \"$@\"; do printf '%s\\n' \"$url\" >> '" + opened_log_ + "'; done\n",
      0755);
  write_file(base + "/data/applications/fakebrowser.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + base +
                 "/bin/record-url %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                 "x-scheme-handler/mailto;\nNoDisplay=true\n");
  write_file(base + "/config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=fakebrowser.desktop\n"
             "x-scheme-handler/https=fakebrowser.desktop\n"
             "x-scheme-handler/mailto=fakebrowser.desktop\n");
}

void DesktopSession::start_x_server() {
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe(pipe_fds.data()), 0);
  ChildOptions options;
  // -displayfd lets the server pick a free display and tell us which.
  options.argv = {"Xvfb",      "-displayfd", std::to_string(pipe_fds[1]),
                  "-screen",   "0",          "1280x1024x24",
                  "-nolisten", "tcp",        "-noreset"};
  options.extra_fd = pipe_fds[1];
  options.stderr_path = root() + "/xvfb.log";
  xvfb_ = ChildProcess::start(options);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(xvfb_) << "cannot start Xvfb";
  auto number = read_line(pipe_fds[0], std::chrono::seconds(15));
  ::close(pipe_fds[0]);
  ASSERT_TRUE(number && !number->empty())
      << "Xvfb did not report a display: " << read_file(root() + "/xvfb.log");
  ASSERT_TRUE(wait_path("/tmp/.X11-unix/X" + *number, std::chrono::seconds(10)));
  display_ = ":" + *number;
  ::setenv("DISPLAY", display_.c_str(), 1);
}

void DesktopSession::start_session_bus() {
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe(pipe_fds.data()), 0);
  ChildOptions options;
  // No service directories: nothing is started on demand (the accessibility
  // bus launcher above all, whose daemons would outlive the test).
  const std::string config = root() + "/bus.conf";
  write_file(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path=" +
                 root() +
                 "/bus</listen>"
                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n");
  options.argv = {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                  "--print-address=" + std::to_string(pipe_fds[1])};
  options.extra_fd = pipe_fds[1];
  options.stderr_path = root() + "/dbus.log";
  bus_ = ChildProcess::start(options);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(bus_) << "cannot start dbus-daemon";
  auto address = read_line(pipe_fds[0], std::chrono::seconds(10));
  ::close(pipe_fds[0]);
  ASSERT_TRUE(address && !address->empty()) << read_file(root() + "/dbus.log");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
}

std::vector<std::string> DesktopSession::opened() const {
  std::vector<std::string> urls;
  std::istringstream lines(read_file(opened_log_));
  for (std::string line; std::getline(lines, line);) urls.push_back(line);
  return urls;
}

bool DesktopSession::wait_opened(const std::string& url, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& seen : opened()) {
      if (seen == url) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void DesktopSession::clear_opened() const {
  write_file(opened_log_, "");
}

}  // namespace gtk_test
