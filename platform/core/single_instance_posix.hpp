// Where the single-instance socket and lock of an identifier live on a POSIX
// system.
//
// $XDG_RUNTIME_DIR when it is a directory of ours that nobody else may write to;
// otherwise a private directory /tmp/<name>-<uid>/ that must be ours, not a
// symbolic link, and closed to everybody else.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace platform::instance {

struct InstancePaths {
  std::string dir;
  std::string socket;
  std::string lock;
};

// A file-name-safe form of `identifier`: [A-Za-z0-9._-] kept, anything else
// replaced; a replaced or shortened name gets a hash of the original appended so
// that distinct identifiers stay distinct.
std::string instance_name(std::string_view identifier);

// `runtime_dir` is the value of XDG_RUNTIME_DIR ("" when unset). Creates the
// fallback directory when it is needed.
std::expected<InstancePaths, std::string> instance_paths(std::string_view identifier,
                                                         std::string_view runtime_dir, uid_t uid);

// The same for this process: its environment and effective user.
std::expected<InstancePaths, std::string> instance_paths_for(std::string_view identifier);

}  // namespace platform::instance
