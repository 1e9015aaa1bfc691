#include "platform/core/download_files.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

namespace platform {
namespace {

constexpr std::string_view FALLBACK_NAME = "download";
constexpr size_t MAX_NAME_BYTES = 200;
constexpr size_t MAX_KEPT_EXTENSION = 20;

struct CodePoint {
  uint32_t value = 0;
  size_t length = 0;  // 0: not a valid sequence
};

// One UTF-8 sequence at the start of `text`; overlong forms, surrogates and
// values past U+10FFFF are invalid.
CodePoint decode(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  uint32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  constexpr std::array<uint32_t, 5> SMALLEST{0, 0, 0x80, 0x800, 0x10000};
  if (value < SMALLEST[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {};
  }
  return {value, length};
}

bool is_control(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Direction overrides and isolates make "report\u202Efdp.exe" look like a PDF.
bool is_direction_control(uint32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

// Separators and what Windows refuses in a name; the same everywhere, so a
// file keeps its name when it is copied to another system.
bool is_refused_character(uint32_t c) {
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

std::string clean_characters(std::string_view suggested) {
  std::string out;
  while (!suggested.empty()) {
    const CodePoint c = decode(suggested);
    if (c.length == 0) {
      out += '_';
      suggested.remove_prefix(1);
      continue;
    }
    if (is_refused_character(c.value)) {
      out += '_';
    } else if (!is_control(c.value) && !is_direction_control(c.value)) {
      out.append(suggested.substr(0, c.length));
    }
    suggested.remove_prefix(c.length);
  }
  return out;
}

std::string_view trim_blanks_and_dots(std::string_view name) {
  const auto edge = [](char c) { return c == ' ' || c == '.'; };
  while (!name.empty() && edge(name.front())) name.remove_prefix(1);
  while (!name.empty() && edge(name.back())) name.remove_suffix(1);
  return name;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, in any case and with any extension,
// name a device on Windows rather than a file.
bool is_device_name(std::string_view name) {
  std::string base;
  for (char c : name.substr(0, name.find('.'))) {
    base += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

// The longest prefix of `text` of at most `limit` bytes that ends between two characters.
std::string_view cut_at_character(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::optional<size_t> extension_at(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

std::string shorten(std::string_view name) {
  if (name.size() <= MAX_NAME_BYTES) return std::string(name);
  const auto dot = extension_at(name);
  if (dot && name.size() - *dot <= MAX_KEPT_EXTENSION) {
    const std::string_view extension = name.substr(*dot);
    return std::string(cut_at_character(name.substr(0, *dot), MAX_NAME_BYTES - extension.size())) +
           std::string(extension);
  }
  return std::string(cut_at_character(name, MAX_NAME_BYTES));
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  const std::string cleaned = clean_characters(suggested);
  std::string name(trim_blanks_and_dots(cleaned));
  name = shorten(name);
  // Cutting may leave a blank or a dot at the end.
  name = std::string(trim_blanks_and_dots(name));
  if (name.empty()) return std::string(FALLBACK_NAME);
  if (is_device_name(name)) name.insert(0, "_");
  return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string number = " (" + std::to_string(n) + ")";
  const auto dot = extension_at(name);
  if (!dot) return std::string(name) + number;
  return std::string(name.substr(0, *dot)) + number + std::string(name.substr(*dot));
}

}  // namespace platform
