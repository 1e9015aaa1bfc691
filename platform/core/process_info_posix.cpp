#include "platform/core/process_info.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace platform {

std::vector<std::string> split_cmdline(std::string_view contents) {
  std::vector<std::string> args;
  while (!contents.empty()) {
    auto end = contents.find('\0');
    args.emplace_back(contents.substr(0, end));
    if (end == std::string_view::npos) break;
    contents.remove_prefix(end + 1);
  }
  return args;
}

std::vector<std::string> read_process_args() {
  const int file = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (file < 0) return {};
  std::string contents;
  std::array<char, 4096> chunk{};
  while (true) {
    const ssize_t got = ::read(file, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    contents.append(chunk.data(), static_cast<size_t>(got));
  }
  ::close(file);
  return split_cmdline(contents);
}

std::string read_current_dir() {
  std::string buffer(256, '\0');
  while (buffer.size() <= (1u << 20)) {
    if (::getcwd(buffer.data(), buffer.size())) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

}  // namespace platform
