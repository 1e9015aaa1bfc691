#include "platform/gtk/webkit_sandbox.hpp"

#include "platform/core/log.hpp"
#include "platform/core/thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/posix_io.hpp"
#include "platform/core/unique_fd.hpp"

extern char** environ;

namespace platform::gtk {
namespace {

constexpr auto TRIAL_TIMEOUT = std::chrono::seconds(5);

std::string first_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

// Collects the child's standard error until it closes or the deadline passes.
std::string read_until_closed(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  while (text.size() < 4096) {
    if (!wait_until_ready(fd, POLLIN, deadline)) break;
    std::array<char, 512> chunk{};
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<size_t>(got));
  }
  return text;
}

int wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(5000);
  }
  return status;
}

}  // namespace

SandboxChoice choose_sandbox(const SandboxFacts& facts) {
  if (facts.disabled_by_env) {
    return {false, std::string("[platform] WebKit sandbox turned off by ") + SANDBOX_OFF_ENV +
                       "; web content runs unsandboxed"};
  }
  if (facts.flatpak == FlatpakMarker::Real) return {true, ""};
  if (facts.flatpak == FlatpakMarker::Stray) {
    return {false,
            "[platform] WebKit sandbox unavailable (/.flatpak-info exists outside Flatpak, so "
            "WebKit does not start bubblewrap); web content runs unsandboxed"};
  }
  if (facts.trial_failure) {
    return {false, "[platform] WebKit sandbox unavailable (" + *facts.trial_failure +
                       "); web content runs unsandboxed"};
  }
  return {true, ""};
}

std::optional<std::string> try_bubblewrap(const char* bwrap, const char* dbus_proxy,
                                          char* const* envp) {
  if (::access(bwrap, X_OK) != 0) return std::string(bwrap) + " is not installed";
  if (::access(dbus_proxy, X_OK) != 0) return std::string(dbus_proxy) + " is not installed";
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) return errno_text("pipe");
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::array<const char*, 13> argv{bwrap,
                                   "--ro-bind",
                                   "/",
                                   "/",
                                   "--unshare-pid",
                                   "--unshare-net",
                                   "--unshare-uts",
                                   "--unshare-user-try",
                                   "--die-with-parent",
                                   "--",
                                   "/bin/true",
                                   nullptr};
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, bwrap, &actions, nullptr, const_cast<char* const*>(argv.data()),
                              envp ? envp : environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (spawned != 0) return errno_text(std::string("cannot run ") + bwrap, spawned);
  const auto deadline = std::chrono::steady_clock::now() + TRIAL_TIMEOUT;
  std::string errors = read_until_closed(read_end.get(), deadline);
  int status = wait_child(pid, deadline);
  if (status == 0) return std::nullopt;
  if (status < 0) return "bubblewrap did not finish a trial run within 5 s";
  std::string why = first_line(errors);
  return why.empty() ? std::string("bubblewrap fails to start") : why;
}

FlatpakMarker read_flatpak_marker(const char* path) {
  if (::access(path, F_OK) != 0) return FlatpakMarker::Absent;
  std::FILE* file = std::fopen(path, "r");
  if (!file) return FlatpakMarker::Stray;
  std::array<char, 256> line{};
  bool application = false;
  while (!application && std::fgets(line.data(), static_cast<int>(line.size()), file)) {
    application = std::strncmp(line.data(), "[Application]", 13) == 0;
  }
  std::fclose(file);
  return application ? FlatpakMarker::Real : FlatpakMarker::Stray;
}

namespace {

// The environment as it is now, for a child started on another thread: the
// process's own may change meanwhile (setenv is not safe beside a reader).
class EnvironmentCopy {
 public:
  EnvironmentCopy() {
    for (char** entry = environ; *entry; ++entry) entries_.emplace_back(*entry);
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  EnvironmentCopy(const EnvironmentCopy&) = delete;
  EnvironmentCopy& operator=(const EnvironmentCopy&) = delete;
  char* const* envp() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// The cheap facts are read on the calling thread, the trial run on `trial`'s.
struct FactsInProgress {
  SandboxFacts facts;
  bool needs_trial = false;
  std::unique_ptr<EnvironmentCopy> environment;
};

FactsInProgress read_cheap_facts() {
  FactsInProgress progress;
  progress.facts.disabled_by_env = std::getenv(SANDBOX_OFF_ENV) != nullptr;
  progress.facts.flatpak = read_flatpak_marker();
  progress.needs_trial =
      !progress.facts.disabled_by_env && progress.facts.flatpak == FlatpakMarker::Absent;
  if (progress.needs_trial) progress.environment = std::make_unique<EnvironmentCopy>();
  return progress;
}

SandboxChoice finish_choice(FactsInProgress& progress) {
  if (progress.needs_trial) {
    progress.facts.trial_failure =
        try_bubblewrap(BWRAP_PATH, DBUS_PROXY_PATH, progress.environment->envp());
  }
  return choose_sandbox(progress.facts);
}

struct PendingChoice {
  std::once_flag begun;
  std::future<SandboxChoice> choice;  // set within `begun`
  Thread thread;                      // joined by the first process_sandbox_choice, else at exit
};

PendingChoice& pending_choice() {
  static PendingChoice pending;
  return pending;
}

}  // namespace

void begin_process_sandbox_choice() {
  PendingChoice& pending = pending_choice();
  std::call_once(pending.begun, [&pending] {
    auto promise = std::make_shared<std::promise<SandboxChoice>>();
    pending.choice = promise->get_future();
    auto progress = std::make_shared<FactsInProgress>(read_cheap_facts());
    auto thread = Thread::spawn(
        "platform-sandbox", [promise, progress] { promise->set_value(finish_choice(*progress)); });
    if (thread) {
      pending.thread = std::move(*thread);
    } else {
      promise->set_value(finish_choice(*progress));  // no thread to spare: decided here
    }
  });
}

const SandboxChoice& process_sandbox_choice() {
  static const SandboxChoice choice = [] {
    begin_process_sandbox_choice();
    PendingChoice& pending = pending_choice();
    SandboxChoice made = pending.choice.get();
    if (pending.thread.joinable()) pending.thread.join();
    if (!made.notice.empty()) log_line(made.notice);
    return made;
  }();
  return choice;
}

}  // namespace platform::gtk
