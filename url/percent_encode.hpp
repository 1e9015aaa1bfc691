// Percent-encode sets of the WHATWG URL Standard and UTF-8 percent-encoding. Internal.
//
// The input is valid UTF-8 (the parser replaces invalid sequences with U+FFFD first). Every set
// contains all code points above U+007E, so "UTF-8 percent-encode a code point" is the same as
// percent-encoding each byte of its UTF-8 form, which is what these functions do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvoro::url::detail {

enum class EncodeSet : uint8_t {
  C0Control,       // C0 controls and everything above U+007E
  Fragment,        // C0 control + space " < > `
  Query,           // C0 control + space " # < >
  SpecialQuery,    // query + '
  Path,            // query + ? ^ ` { }
  Userinfo,        // path + / : ; = @ [ \ ] |
  Component,       // userinfo + $ % & + ,
  FormUrlencoded,  // component + ! ' ( ) ~
};

// Whether byte b is percent-encoded in set.
bool in_encode_set(unsigned char b, EncodeSet set);

// Appends input to out, percent-encoding the bytes in set. With space_as_plus, U+0020 becomes
// '+' (the application/x-www-form-urlencoded serializer).
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set,
                            bool space_as_plus = false);

// Appends a single byte percent-encoded ("%XY", upper-case hex).
void append_percent_byte(std::string& out, unsigned char b);

bool is_ascii_hex_digit(char c);
int hex_value(char c);  // value of an ASCII hex digit; -1 for anything else

}  // namespace talvoro::url::detail
