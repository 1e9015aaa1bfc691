#include "src/system_audio_linux/tests/subprocess.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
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
  if (name.find('/') != std::string::npos)
    return ::access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(pid_t parent, const char* program, char* const* args,
                             const char* stdin_path, const char* output_path) {
  // The child dies with the test, even when the test crashes before its clean-up:
  // no daemon or player outlives a failed run.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  const int in = ::open(stdin_path, O_RDONLY);
  const int out = ::open(output_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
      ::dup2(out, STDERR_FILENO) < 0)
    ::_exit(127);
  ::execve(program, args, environ);
  ::_exit(127);
}

}  // namespace

std::expected<Subprocess, std::string> Subprocess::spawn(const std::vector<std::string>& argv,
                                                         const Redirects& redirects) {
  const std::optional<std::string> program = find_program(argv.at(0));
  if (!program) return std::unexpected(argv[0] + ": not found on PATH");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(argv[0] + ": fork: " + std::strerror(errno));
  if (pid == 0)
    exec_child(parent, program->c_str(), args.data(), redirects.stdin_path.c_str(),
               redirects.output_path.c_str());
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
