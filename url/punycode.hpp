// Punycode (RFC 3492) and the last step of UTS #46 ToASCII. Internal.
#pragma once

#include <string>
#include <string_view>

#include "url/expected.hpp"

namespace talvoro::url::detail {

// Appends the Punycode form of label (Unicode scalar values, without the "xn--" prefix) to out.
// There is no limit on the label's length: the encoding fails only where RFC 3492 §6.4 says it
// must, when a delta exceeds 2^31 - 1 (the limit of ICU and
// of the URL Standard's reference implementation); out is then left as it was.
expected<void, std::string> punycode_encode(std::u32string_view label, std::string& out);

// Decodes a Punycode label (without the "xn--" prefix; digits and basic code points in either
// case, basic ones kept as they are). Fails on a non-basic byte, an invalid or missing digit, an
// overflow (RFC 3492 §6.4, the limit punycode_encode uses) or a value that is not a Unicode
// scalar value. Takes time O(n log n) in the label's length.
expected<std::u32string, std::string> punycode_decode(std::string_view label);

// The conversion step of UTS #46 ToASCII over an already mapped and validated domain (valid
// UTF-8, labels separated by '.'): each label with a non-ASCII code point becomes "xn--" followed
// by its Punycode, every other label is copied. Appends to out; on failure out is as it was.
expected<void, std::string> encode_non_ascii_labels(std::string_view domain, std::string& out);

}  // namespace talvoro::url::detail
