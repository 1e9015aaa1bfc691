// The no-replace move and the name search on POSIX file systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/download_files.hpp"

namespace platform {
namespace {

std::string join(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// 0, or the errno of the attempt (EEXIST when `to` exists).
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean that the file system or the kernel does not support the flag, so the
  // fallbacks below are tried. Every other error is final, EEXIST included.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link fails as well when the
  // target exists.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  // A taken name must be reported before the next fallback, so that the caller goes on to the next
  // number.
  if (errno == EEXIST) return EEXIST;
  // No hard links either (FAT): claim the name first; the rename then only
  // replaces the empty file made for it.
  const int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL makes this fail with EEXIST if another file took the name in the meantime.
  if (claim < 0) return errno;
  ::close(claim);
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  // Saved first because the unlink that gives the claimed name back may overwrite errno.
  const int failed = errno;
  ::unlink(to.c_str());
  return failed;
}

}  // namespace

// Only EEXIST leads to another attempt; any other error would recur with each number and ends the
// search. With "a.pdf" and "a (1).pdf" present, n = 0 and n = 1 fail and "a (2).pdf" is returned,
// as a bare name without the directory.
std::expected<std::string, std::string> move_without_replacing(const std::string& from,
                                                               const std::string& directory,
                                                               const std::string& name) {
  for (unsigned n = 0; n <= MAX_NAME_NUMBER; ++n) {
    const std::string candidate = numbered_name(name, n);
    const int error = rename_no_replace(from, join(directory, candidate));
    if (error == 0) return candidate;
    if (error != EEXIST) {
      return std::unexpected("cannot move the download to " + join(directory, candidate) + ": " +
                             std::strerror(error));
    }
  }
  return std::unexpected("every name from " + name + " to " + numbered_name(name, MAX_NAME_NUMBER) +
                         " is taken in " + directory);
}

std::expected<std::string, std::string> free_name_in(
    const std::string& directory, const std::string& name,
    const std::function<bool(const std::string& name)>& also_taken) {
  for (unsigned n = 0; n <= MAX_NAME_NUMBER; ++n) {
    const std::string candidate = numbered_name(name, n);
    // Promised names are skipped before the disk is looked at, since their files may not exist
    // yet.
    if (also_taken && also_taken(candidate)) continue;
    struct stat info {};
    // lstat does not follow links, so a symbolic link whose target is missing still counts as a
    // taken name.
    if (::lstat(join(directory, candidate).c_str(), &info) != 0) {
      if (errno == ENOENT) return candidate;
      return std::unexpected("cannot look at " + join(directory, candidate) + ": " +
                             std::strerror(errno));
    }
  }
  return std::unexpected("every name from " + name + " to " + numbered_name(name, MAX_NAME_NUMBER) +
                         " is taken in " + directory);
}

std::expected<std::string, std::string> create_partial_file(const std::string& directory) {
  std::string path = join(directory, ".download-XXXXXX.part");
  // The 5 is the length of ".part", the suffix after the X's. The call replaces the X's inside
  // `path` itself, which is why `path` is not const and holds the real name afterwards.
  const int fd = ::mkostemps(path.data(), 5, O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("cannot create a file in " + directory + ": " + std::strerror(errno));
  }
  ::close(fd);
  return path;
}

}  // namespace platform
