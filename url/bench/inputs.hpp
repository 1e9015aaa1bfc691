// The benchmark inputs, shared by url_bench and url_instructions: typical app URLs, and every
// input of the WPT URL data that parses, with its base.
#pragma once

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace talvoro::url::bench {

struct TextInput {
  std::string text;
  std::optional<std::string> base;
};

inline std::vector<TextInput> app_inputs() {
  const char* const urls[] = {
      "https://app.talvoro.jp/meetings/123?tab=notes&client=desktop#top",
      "https://app.talvoro.jp/",
      "https://app.talvoro.jp/meetings?page=2&sort=-updated_at",
      "https://app.talvoro.jp/meetings/8f14e45f-ceea-467f-a0e6-3e6d2a1b9c0d/transcript#t=1520",
      ("https://auth.talvoro.jp/oauth2/authorize?response_type=code&client_id=desktop"
       "&redirect_uri=https%3A%2F%2Fapp.talvoro.jp%2Fcallback&state=xyz-_ABC123&scope=openid"),
      "https://talvoro.auth.ap-northeast-1.amazoncognito.com/login?client_id=abc&code=Zm9v-_x",
      "https://app.talvoro.jp/search?q=%E8%AD%B0%E4%BA%8B%E9%8C%B2&lang=ja",
      "https://cdn.talvoro.jp/assets/app.4f3c2a.js",
      "wss://rt.talvoro.jp:8443/socket?token=eyJhbGciOiJIUzI1NiJ9.e30.sig",
      "https://\xE4\xBC\x9A\xE8\xAD\xB0.talvoro.jp/shared/42",
  };
  std::vector<TextInput> inputs;
  for (const char* u : urls) inputs.push_back({u, std::nullopt});
  return inputs;
}

inline std::string wpt_data_dir() {
  const char* env = std::getenv("TALVORO_WPT_URL_DIR");
  return env != nullptr && *env != '\0' ? env : TALVORO_URL_DEFAULT_WPT_DIR;
}

// Empty when the data is missing.
inline std::vector<TextInput> wpt_inputs() {
  std::ifstream in(wpt_data_dir() + "/urltestdata.json");
  const auto data = nlohmann::json::parse(in, nullptr, false);
  std::vector<TextInput> inputs;
  if (data.is_discarded()) return inputs;
  for (const auto& t : data) {
    if (!t.is_object() || t.value("failure", false)) continue;
    TextInput input{t.at("input").get<std::string>(), std::nullopt};
    if (!t.at("base").is_null()) {
      input.base = t.at("base").get<std::string>();
      if (!talvoro::url::parse(*input.base)) continue;
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

}  // namespace talvoro::url::bench
