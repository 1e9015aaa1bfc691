// Child processes for the tests: the PulseAudio daemon, pactl and pacat.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::audio::testing {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// The full path of `name` on PATH, if it is there and executable.
std::optional<std::string> find_program(const std::string& name);

// A running child. Whatever still runs when the handle goes is killed and reaped,
// so a failing test leaves no process behind.
class Subprocess {
 public:
  struct Redirects {
    std::string stdin_path = "/dev/null";
    std::string output_path = "/dev/null";  // stdout and stderr both
  };

  static std::expected<Subprocess, std::string> spawn(const std::vector<std::string>& argv,
                                                      const Redirects& redirects);

  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&& other) noexcept;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Waits up to `timeout` for the child to end and returns its wait status.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  void send_signal(int signal) const;
  // SIGTERM, then SIGKILL if the child is still there after `grace`; reaps it.
  void terminate(std::chrono::milliseconds grace);

 private:
  explicit Subprocess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;  // -1 once reaped
};

struct ToolRun {
  int exit_code = -1;  // -1: did not exit normally in time
  std::string output;  // stdout and stderr
};

// Runs a tool to its end; after `timeout` it is killed.
ToolRun run_tool(const std::vector<std::string>& argv,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace talvoro::audio::testing
