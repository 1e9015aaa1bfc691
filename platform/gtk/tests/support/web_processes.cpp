#include "platform/gtk/tests/support/web_processes.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace gtk_test {
namespace {

// The kernel keeps 15 characters of a program's name.
constexpr std::string_view WEB_PROCESS_NAME = "WebKitWebProces";

struct ProcessStat {
  pid_t parent = 0;
  char state = '?';
  std::string name;
};

// /proc/<pid>/stat: "pid (name) state ppid ...", where the name may hold
// spaces and parentheses of its own, so it ends at the last ')'.
std::optional<ProcessStat> read_stat(const std::filesystem::path& dir) {
  std::ifstream file(dir / "stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  rest >> stat.state >> stat.parent;
  if (!rest) return std::nullopt;
  return stat;
}

}  // namespace

std::set<pid_t> live_web_processes() {
  std::map<pid_t, ProcessStat> processes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0') continue;
    // A process that ended between the listing and the read is simply not there.
    if (auto stat = read_stat(entry.path())) processes[static_cast<pid_t>(pid)] = *stat;
  }
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& [pid, stat] : processes) children[stat.parent].push_back(pid);
  std::set<pid_t> found;
  std::vector<pid_t> pending{::getpid()};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    for (pid_t child : children[parent]) {
      pending.push_back(child);
      const ProcessStat& stat = processes[child];
      // Z: killed and not yet reaped; X: on its way out.
      if (stat.name == WEB_PROCESS_NAME && stat.state != 'Z' && stat.state != 'X') {
        found.insert(child);
      }
    }
  }
  return found;
}

}  // namespace gtk_test
