// File names and moves of downloads, apart from any engine.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// A name a page suggested, made safe to create in the download folder: path
// separators and characters no file system takes become "_", control
// characters go, leading and trailing blanks and dots go (no "..", no hidden
// file, nothing Windows would trim), a device name of Windows (CON, NUL, COM1,
// ...) gets a "_" in front, and the name is cut to 200 bytes on a character
// boundary, keeping its extension. Invalid UTF-8 bytes become "_". An empty
// result is "download".
std::string safe_file_name(std::string_view suggested);

// `name` with " (n)" before its extension: "report (2).pdf", "archive.tar (1).gz",
// ".profile (1)", "README (3)". n = 0 gives `name` itself.
std::string numbered_name(std::string_view name, unsigned n);

// Moves the complete file `from` into `directory` as `name`, or as the first
// numbered_name that no file has, never replacing a file, also one that
// appears while it looks (each attempt is one rename that fails when the target
// exists). Returns the name used. `from` must be in `directory`'s file system.
std::expected<std::string, std::string> move_without_replacing(const std::string& from,
                                                               const std::string& directory,
                                                               const std::string& name);

// The first numbered_name of `name` that no file in `directory` has now, nor
// `also_taken` says is promised (for an engine that writes to a path it is
// given, and moves its own temporary file there, replacing what is there).
std::expected<std::string, std::string> free_name_in(
    const std::string& directory, const std::string& name,
    const std::function<bool(const std::string& name)>& also_taken = {});

// The highest number tried before giving up.
inline constexpr unsigned MAX_NAME_NUMBER = 9999;

}  // namespace platform

#ifndef _WIN32
namespace platform {
// A new empty file in `directory` for a download to be written to, hidden
// from the folder's listing (".download-XXXXXX.part"); its path.
std::expected<std::string, std::string> create_partial_file(const std::string& directory);
}  // namespace platform
#endif
