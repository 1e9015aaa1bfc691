#include "platform/gtk/web_extensions.hpp"

#include <filesystem>
#include <system_error>

namespace platform::gtk {

std::string web_extensions_dir_beside(std::string_view executable) {
  const std::filesystem::path path(executable);
  if (!path.is_absolute() || !path.has_parent_path()) return {};
  return (path.parent_path() / WEB_EXTENSIONS_DIR_NAME).string();
}

std::string default_web_extensions_dir() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return web_extensions_dir_beside(executable.string());
}

bool has_navigation_guard(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(dir) / NAVIGATION_GUARD_MODULE,
                                          error);
}

}  // namespace platform::gtk
