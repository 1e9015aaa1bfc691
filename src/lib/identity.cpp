#include "src/lib/identity.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/core/context.hpp"

namespace talvoro {
namespace {

void append_escaped(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7f) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", byte);
    out += buffer;
    return;
  }
  out += c;
}

std::string wrap(const std::string& detail) {
  return "ビルドの札が食い違っています: " + detail +
         "。scripts/desktop-windows でビルドし直してください (desktop/README.md)";
}

}  // namespace

std::string format_scheme_list(const std::vector<std::string>& schemes) {
  std::string out = "[";
  for (size_t i = 0; i < schemes.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : schemes[i]) append_escaped(out, c);
    out += '"';
  }
  return out + "]";
}

std::optional<std::string> check_build_identity(std::string_view generated_identifier,
                                                const platform::Json& generated_plugins,
                                                std::string_view embedded_config,
                                                std::string_view config_file_name) {
  platform::Json embedded;
  try {
    embedded = platform::Json::parse(embedded_config);
  } catch (const platform::Json::parse_error& error) {
    return std::string(config_file_name) + " を読めません: " + error.what();
  }
  const auto schemes = platform::deep_link_schemes(generated_plugins);
  std::string expected_identifier;
  if (auto it = embedded.find("identifier"); it != embedded.end() && it->is_string()) {
    expected_identifier = it->get<std::string>();
  }
  if (generated_identifier != expected_identifier) {
    return wrap("identifier が `" + std::string(generated_identifier) +
                "` ですが、このビルドの変種では `" + expected_identifier + "` のはずです");
  }
  if (schemes.size() != 1 || schemes.front() != CALLBACK_SCHEME) {
    return wrap("登録するスキームが " + format_scheme_list(schemes) +
                " ですが、このビルドが受け付けるのは `" + std::string(CALLBACK_SCHEME) + "` です");
  }
  return std::nullopt;
}

}  // namespace talvoro
