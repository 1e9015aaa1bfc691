// UTF-8 checks and the WHATWG Encoding Standard's UTF-8 decoder (replacement mode). Internal.
#pragma once

#include <string>
#include <string_view>

namespace talvoro::url::detail {

bool is_ascii(std::string_view input);
bool is_valid_utf8(std::string_view input);

// Appends input with each ill-formed subsequence replaced by U+FFFD, as the UTF-8 decoder does
// (one U+FFFD per maximal subpart), so the result is valid UTF-8.
void append_replacing_invalid_utf8(std::string& out, std::string_view input);

// input itself when it is valid UTF-8, else a repaired copy held in storage.
std::string_view as_valid_utf8(std::string_view input, std::string& storage);

// The code points of valid UTF-8 (the caller has checked it; ill-formed bytes give U+FFFD).
std::u32string code_points_of(std::string_view valid_utf8);

// Appends the UTF-8 form of Unicode scalar values.
void append_utf8(std::string& out, std::u32string_view code_points);

}  // namespace talvoro::url::detail
