// Parsing throughput: typical app URLs and every WPT input that parses. Reports items_per_second
// (URLs per second; its inverse is the time per URL) and bytes_per_second over the input bytes.
//
// Built with ada-url (TALVORO_URL_ADA_DIR), the vs_ada_* benchmarks parse the same inputs with
// both parsers in turn within every iteration, so both see the same machine state; `ratio` is
// this library's time over ada's url_aggregator (1.0: as fast), `ns_ours` and `ns_ada` the time
// per URL. Run pinned to one core with repetitions and read the medians:
//   taskset -c 3 ./url_bench --benchmark_filter=vs_ada --benchmark_repetitions=7
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "url/bench/inputs.hpp"
#include "url/url.hpp"

#ifdef TALVORO_URL_BENCH_ADA
#include "ada.h"
#endif

namespace {

using talvoro::url::Url;

struct Input {
  std::string text;
  std::optional<Url> base;
};

std::vector<Input> parsed(const std::vector<talvoro::url::bench::TextInput>& texts) {
  std::vector<Input> inputs;
  for (const auto& t : texts) {
    Input input{t.text, std::nullopt};
    if (t.base) input.base = std::move(*talvoro::url::parse(*t.base));
    inputs.push_back(std::move(input));
  }
  return inputs;
}

std::vector<Input> app_urls() {
  return parsed(talvoro::url::bench::app_inputs());
}

// The WPT inputs that parse, each with its base.
std::vector<Input> wpt_urls() {
  return parsed(talvoro::url::bench::wpt_inputs());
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

#ifdef TALVORO_URL_BENCH_ADA
struct AdaInput {
  std::string text;
  std::optional<ada::url_aggregator> base;
};

std::vector<AdaInput> for_ada(const std::vector<Input>& inputs) {
  std::vector<AdaInput> out;
  for (const Input& i : inputs) {
    AdaInput a{i.text, std::nullopt};
    if (i.base) {
      auto base = ada::parse<ada::url_aggregator>(i.base->href());
      if (base) a.base = std::move(*base);
    }
    out.push_back(std::move(a));
  }
  return out;
}

void run_against_ada(benchmark::State& state, const std::vector<Input>& inputs) {
  if (inputs.empty()) {
    state.SkipWithError("no inputs (is TALVORO_WPT_URL_DIR set?)");
    return;
  }
  const std::vector<AdaInput> ada_inputs = for_ada(inputs);
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{};
  Clock::duration theirs{};
  for (auto _ : state) {
    const auto begin = Clock::now();
    for (const Input& i : inputs) {
      auto url = talvoro::url::parse(i.text, i.base ? &*i.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
    const auto middle = Clock::now();
    for (const AdaInput& i : ada_inputs) {
      auto url = ada::parse<ada::url_aggregator>(i.text, i.base ? &*i.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
    const auto end = Clock::now();
    ours += middle - begin;
    theirs += end - middle;
  }
  const double urls = static_cast<double>(state.iterations()) * static_cast<double>(inputs.size());
  const double ns_ours = std::chrono::duration<double, std::nano>(ours).count() / urls;
  const double ns_ada = std::chrono::duration<double, std::nano>(theirs).count() / urls;
  state.counters["ns_ours"] = ns_ours;
  state.counters["ns_ada"] = ns_ada;
  state.counters["ratio"] = ns_ours / ns_ada;
}

void vs_ada_app_urls(benchmark::State& state) {
  static const std::vector<Input> inputs = app_urls();
  run_against_ada(state, inputs);
}
BENCHMARK(vs_ada_app_urls);

void vs_ada_wpt_urls(benchmark::State& state) {
  static const std::vector<Input> inputs = wpt_urls();
  run_against_ada(state, inputs);
}
BENCHMARK(vs_ada_wpt_urls);
#endif

}  // namespace

BENCHMARK_MAIN();
