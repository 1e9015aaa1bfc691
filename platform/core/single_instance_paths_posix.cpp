#include "platform/core/single_instance_posix.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform::instance {
namespace {

constexpr size_t MAX_NAME = 48;

std::string errno_text(std::string_view what, int code = errno) {
  return std::string(what) + ": " + std::strerror(code);
}

bool safe_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string fnv1a_hex(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, hash >>= 4) out[static_cast<size_t>(i)] = HEX[hash & 0xf];
  return out;
}

// A runtime directory is usable when it is ours and only we may change it.
bool usable_runtime_dir(std::string_view dir, uid_t uid) {
  if (dir.empty() || dir.front() != '/') return false;
  struct stat info {};
  if (::stat(std::string(dir).c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::expected<void, std::string> ensure_private_dir(const std::string& dir, uid_t uid) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_text("cannot create " + dir));
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    return std::unexpected(errno_text("cannot inspect " + dir));
  }
  if (!S_ISDIR(info.st_mode)) return std::unexpected(dir + " is not a directory");
  if (info.st_uid != uid) return std::unexpected(dir + " belongs to another user");
  if ((info.st_mode & 077) != 0) return std::unexpected(dir + " is open to other users");
  return {};
}

}  // namespace

std::string instance_name(std::string_view identifier) {
  std::string name;
  bool changed = false;
  for (char c : identifier) {
    changed = changed || !safe_char(c);
    name.push_back(safe_char(c) ? c : '_');
  }
  if (name.size() > MAX_NAME) {
    name.resize(MAX_NAME);
    changed = true;
  }
  if (changed) name += "-" + fnv1a_hex(identifier);
  return name;
}

std::expected<InstancePaths, std::string> instance_paths(std::string_view identifier,
                                                         std::string_view runtime_dir, uid_t uid) {
  if (identifier.empty()) return std::unexpected(std::string("the identifier is empty"));
  const std::string name = instance_name(identifier);
  InstancePaths paths;
  if (usable_runtime_dir(runtime_dir, uid)) {
    paths.dir = std::string(runtime_dir);
  } else {
    paths.dir = "/tmp/" + name + "-" + std::to_string(uid);
    if (auto made = ensure_private_dir(paths.dir, uid); !made) return std::unexpected(made.error());
  }
  paths.socket = paths.dir + "/" + name + ".sock";
  paths.lock = paths.dir + "/" + name + ".lock";
  if (paths.socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected("the single-instance socket path is too long: " + paths.socket);
  }
  return paths;
}

std::expected<InstancePaths, std::string> instance_paths_for(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return instance_paths(identifier, runtime ? runtime : "", ::geteuid());
}

}  // namespace platform::instance
