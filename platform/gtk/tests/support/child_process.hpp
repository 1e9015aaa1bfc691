// Child processes of a test: started with their own arguments, environment
// additions and working directory, and never outliving the test (the
// destructor ends and reaps them; the kernel ends them if the test dies).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gtk_test {

struct ChildOptions {
  std::vector<std::string> argv;
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
  std::string cwd;
  std::string stdout_path = "/dev/null";
  std::string stderr_path = "/dev/null";
  int extra_fd = -1;  // passed on as the same number
};

class ChildProcess {
 public:
  static std::optional<ChildProcess> start(const ChildOptions& options);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The exit status (WEXITSTATUS, or 128 + signal), or nullopt after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL after a grace period; reaps.
  void stop();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The path of the running test executable.
std::string self_exe();
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents, int mode = 0644);

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "gtk-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace gtk_test
