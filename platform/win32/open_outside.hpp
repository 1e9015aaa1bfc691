// Hands a URL to the handler the user chose for its scheme (browser, mail
// program), through the shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform::win32 {

// A URL with a scheme of two or more letters ("https:", "mailto:"). A single
// letter before the colon is a drive ("C:\..."), which is never opened.
bool is_openable_url(std::string_view text);

// Any thread: the shell runs on a thread of its own with COM initialised, as
// ShellExecuteEx needs. Waits for the shell's answer; its error comes back as text.
std::expected<void, std::string> open_outside(const std::string& url);

}  // namespace platform::win32
