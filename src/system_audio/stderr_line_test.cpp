#include "src/system_audio/stderr_line.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace talvoro::audio {
namespace {

// Points fd 2 at another file for the lifetime of the object.
class StderrRedirect {
 public:
  explicit StderrRedirect(int target) : saved_(::dup(STDERR_FILENO)) {
    ::dup2(target, STDERR_FILENO);
  }
  ~StderrRedirect() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// A pipe of C runtime descriptors. Windows has no pipe(); its _pipe needs a
// buffer size and binary mode, so that a line arrives as it was written.
int make_pipe(int fds[2]) {
#ifdef _WIN32
  return ::_pipe(fds, 1 << 16, _O_BINARY);
#else
  return ::pipe(fds);
#endif
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  return out;
}

// Many threads logging at once: every line must arrive whole.
TEST(StderrLine, LinesFromManyThreadsDoNotInterleave) {
  int fds[2];
  ASSERT_EQ(make_pipe(fds), 0);
  constexpr int THREADS = 8, LINES = 200;
  std::string output;
  std::optional<StderrRedirect> redirect(std::in_place, fds[1]);
  std::thread reader([&] { output = read_all(fds[0]); });
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([t] {
      // Long enough that a line written in pieces would very likely be split.
      const std::string body = "[talvoro] loopback: 既定の出力デバイスが無い: " +
                               std::string(300, static_cast<char>('a' + t));
      for (int i = 0; i < LINES; ++i) write_stderr_line(body);
    });
  }
  for (auto& w : writers) w.join();
  redirect.reset();
  ::close(fds[1]);  // the reader sees the end of the pipe
  reader.join();
  ::close(fds[0]);

  std::set<std::string> distinct;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = output.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "last line has no line feed";
    distinct.insert(output.substr(at, end - at));
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, std::size_t{THREADS * LINES});
  EXPECT_EQ(distinct.size(), std::size_t{THREADS});  // any mixed line would be a new one
}

// A reader that went away must not take the process down with SIGPIPE.
TEST(StderrLine, BrokenPipeLosesTheLineOnly) {
  int fds[2];
  ASSERT_EQ(make_pipe(fds), 0);
  ::close(fds[0]);
  {
    StderrRedirect redirect(fds[1]);
    write_stderr_line("[talvoro] loopback: nobody reads this");
    write_stderr_line("[talvoro] loopback: nor this");
  }
  ::close(fds[1]);
  SUCCEED();  // reaching this line is the test
}

TEST(StderrLine, ClosedStandardErrorIsHarmless) {
  const int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);
  write_stderr_line("[talvoro] loopback: lost");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  SUCCEED();
}

}  // namespace
}  // namespace talvoro::audio
