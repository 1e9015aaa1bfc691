#include "url/utf8.hpp"

#include <cstdint>

namespace talvoro::url::detail {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// One step of the decoder: the length of the well-formed sequence starting at input[i], or 0
// when the bytes there are ill-formed. *skip receives how many bytes the replacement covers (the
// maximal subpart), at least 1.
size_t well_formed_length(std::string_view input, size_t i, size_t* skip) {
  const auto lead = static_cast<unsigned char>(input[i]);
  *skip = 1;
  if (lead < 0x80) return 1;
  size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;  // overlong
    if (lead == 0xED) upper = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;  // overlong
    if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k <= needed; ++k) {
    if (i + k >= input.size()) {
      *skip = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(input[i + k]);
    if (b < lower || b > upper) {
      *skip = k;  // the offending byte starts the next sequence
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

}  // namespace

bool is_ascii(std::string_view input) {
  for (char c : input) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view input) {
  size_t i = 0;
  while (i < input.size()) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t skip = 0;
    const size_t n = well_formed_length(input, i, &skip);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_replacing_invalid_utf8(std::string& out, std::string_view input) {
  size_t i = 0;
  while (i < input.size()) {
    size_t skip = 0;
    const size_t n = well_formed_length(input, i, &skip);
    if (n == 0) {
      out.append(REPLACEMENT);
      i += skip;
    } else {
      out.append(input, i, n);
      i += n;
    }
  }
}

std::string_view as_valid_utf8(std::string_view input, std::string& storage) {
  if (is_valid_utf8(input)) return input;
  storage.clear();
  storage.reserve(input.size() + 8);
  append_replacing_invalid_utf8(storage, input);
  return storage;
}

std::u32string code_points_of(std::string_view valid_utf8) {
  std::u32string out;
  out.reserve(valid_utf8.size());
  size_t i = 0;
  while (i < valid_utf8.size()) {
    size_t skip = 0;
    const size_t n = well_formed_length(valid_utf8, i, &skip);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      i += skip;
      continue;
    }
    // The lead byte keeps 7, 5, 4 or 3 payload bits for sequences of 1 to 4 bytes.
    static constexpr unsigned char LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = static_cast<unsigned char>(valid_utf8[i]) & LEAD_MASK[n];
    for (size_t k = 1; k < n; ++k) {
      c = c << 6 | (static_cast<unsigned char>(valid_utf8[i + k]) & 0x3Fu);
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, std::u32string_view code_points) {
  auto put = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  for (const char32_t c : code_points) {
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | c >> 6);
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | c >> 12);
      put(0x80 | (c >> 6 & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | c >> 18);
      put(0x80 | (c >> 12 & 0x3F));
      put(0x80 | (c >> 6 & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
}

}  // namespace talvoro::url::detail
