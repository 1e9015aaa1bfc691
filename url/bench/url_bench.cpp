// Parsing throughput: typical app URLs and every WPT input that parses. Reports items_per_second
// (URLs per second; its inverse is the time per URL) and bytes_per_second over the input bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using talvoro::url::Url;

struct Input {
  std::string text;
  std::optional<Url> base;
};

std::vector<Input> app_urls() {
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
  std::vector<Input> inputs;
  for (const char* u : urls) inputs.push_back({u, std::nullopt});
  return inputs;
}

std::string data_dir() {
  const char* env = std::getenv("TALVORO_WPT_URL_DIR");
  return env != nullptr && *env != '\0' ? env : TALVORO_URL_DEFAULT_WPT_DIR;
}

// The WPT inputs that parse, each with its base.
std::vector<Input> wpt_urls() {
  std::ifstream in(data_dir() + "/urltestdata.json");
  const auto data = nlohmann::json::parse(in, nullptr, false);
  std::vector<Input> inputs;
  if (data.is_discarded()) return inputs;
  for (const auto& t : data) {
    if (!t.is_object() || t.value("failure", false)) continue;
    Input input{t.at("input").get<std::string>(), std::nullopt};
    if (!t.at("base").is_null()) {
      auto base = talvoro::url::parse(t.at("base").get<std::string>());
      if (!base) continue;
      input.base = std::move(*base);
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

void run_parse(benchmark::State& state, const std::vector<Input>& inputs) {
  if (inputs.empty()) {
    state.SkipWithError("no inputs (is TALVORO_WPT_URL_DIR set?)");
    return;
  }
  size_t bytes = 0;
  for (const Input& i : inputs) bytes += i.text.size();
  for (auto _ : state) {
    for (const Input& i : inputs) {
      auto url = talvoro::url::parse(i.text, i.base ? &*i.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void parse_app_urls(benchmark::State& state) {
  static const std::vector<Input> inputs = app_urls();
  run_parse(state, inputs);
}
BENCHMARK(parse_app_urls);

void parse_typical_app_url(benchmark::State& state) {
  static const std::vector<Input> inputs = {app_urls().front()};
  run_parse(state, inputs);
}
BENCHMARK(parse_typical_app_url);

void parse_idn_url(benchmark::State& state) {
  static const std::vector<Input> inputs = {app_urls().back()};
  run_parse(state, inputs);
}
BENCHMARK(parse_idn_url);

void parse_wpt_urls(benchmark::State& state) {
  static const std::vector<Input> inputs = wpt_urls();
  run_parse(state, inputs);
}
BENCHMARK(parse_wpt_urls);

void resolve_relative_link(benchmark::State& state) {
  const auto base = talvoro::url::parse("https://app.talvoro.jp/meetings/123?tab=notes#top");
  const std::vector<Input> inputs = {{"../settings/profile?from=meeting", *base},
                                     {"/meetings/456", *base},
                                     {"?tab=summary", *base},
                                     {"#decisions", *base}};
  run_parse(state, inputs);
}
BENCHMARK(resolve_relative_link);

// The layout keeps one string plus offsets, so a copy is a single allocation and memcpy.
void copy_url(benchmark::State& state) {
  const auto url = talvoro::url::parse(app_urls().front().text);
  for (auto _ : state) {
    Url copy = *url;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(copy_url);

void search_params_round_trip(benchmark::State& state) {
  const std::string query =
      "tab=notes&client=desktop&q=%E8%AD%B0%E4%BA%8B%E9%8C%B2+2024&state=xyz-_ABC123";
  for (auto _ : state) {
    auto params = talvoro::url::SearchParams::parse(query);
    auto serialized = params.serialize();
    benchmark::DoNotOptimize(serialized);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(query.size()));
}
BENCHMARK(search_params_round_trip);

}  // namespace

BENCHMARK_MAIN();
