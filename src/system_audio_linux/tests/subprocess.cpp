#include "src/system_audio_linux/tests/subprocess.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

namespace talvoro::audio::testing {

std::string read_file(const std::string& path) {
  std::string content;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      content.append(buffer, got);
    std::fclose(file);
  }
  return content;
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::expected<Subprocess, std::string> Subprocess::spawn(const std::vector<std::string>& argv,
                                                         const Redirects& redirects) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, redirects.stdin_path.c_str(), O_RDONLY,
                                   0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, redirects.output_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(argv[0] + ": " + std::strerror(error));
  return Subprocess(pid);
}

Subprocess::Subprocess(Subprocess&& other) noexcept : pid_(other.pid_) {
  other.pid_ = -1;
}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
  if (this != &other) {
    terminate(std::chrono::milliseconds(0));
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

Subprocess::~Subprocess() {
  terminate(std::chrono::milliseconds(0));
}

std::optional<int> Subprocess::wait_for(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Subprocess::send_signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

void Subprocess::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  if (grace.count() > 0) {
    send_signal(SIGCONT);  // a stopped child cannot act on SIGTERM
    send_signal(SIGTERM);
    if (wait_for(grace)) return;
  }
  send_signal(SIGKILL);
  wait_for(std::chrono::seconds(5));
}

ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  char path[] = "/tmp/talvoro-tool-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {-1, std::string("mkstemp: ") + std::strerror(errno)};
  ::close(fd);

  ToolRun run;
  if (auto child = Subprocess::spawn(argv, {.output_path = path})) {
    if (const auto status = child->wait_for(timeout); status && WIFEXITED(*status))
      run.exit_code = WEXITSTATUS(*status);
  } else {
    run.output = child.error();
  }
  run.output += read_file(path);
  std::filesystem::remove(path);
  return run;
}

}  // namespace talvoro::audio::testing
