#include "platform/core/log.hpp"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <ctime>
#endif

namespace platform {
namespace {

#ifdef _WIN32

void write_all(const std::string& line) {
  const char* at = line.data();
  auto left = static_cast<unsigned>(line.size());
  while (left > 0) {
    int wrote = _write(2, at, left);
    if (wrote <= 0) return;
    at += wrote;
    left -= static_cast<unsigned>(wrote);
  }
}

#else

// Lines are far below PIPE_BUF, so a pipe takes each in one write; the loop only
// covers interrupted or short writes to other kinds of files.
bool write_all(const std::string& line) {
  const char* at = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t wrote = ::write(STDERR_FILENO, at, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno != EPIPE;
    if (wrote == 0) return true;  // nothing more will go; the line is lost
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// A write to a pipe without a reader raises SIGPIPE, which ends the process by
// default. The signal is blocked on this thread for the write; if the write hit
// the broken pipe, the SIGPIPE it left pending is taken off again before the old
// mask returns, unless one was pending already (that one belongs to someone else).
void write_without_sigpipe(const std::string& line) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  const int saved_errno = errno;
  if (!write_all(line) && !already_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  errno = saved_errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

#endif

}  // namespace

void log_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
#ifdef _WIN32
  write_all(line);
#else
  write_without_sigpipe(line);
#endif
}

}  // namespace platform
