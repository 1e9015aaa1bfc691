// Parses one input set with one parser a given number of times: the program that
// instructions.sh runs under callgrind to count the instructions each parser spends per URL.
//   url_instructions app|wpt ours|ada|none <passes>
// "none" only reads the inputs. Prints the number of inputs and of successful parses.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "url/bench/inputs.hpp"
#include "url/url.hpp"

#ifdef TALVORO_URL_BENCH_ADA
#include "ada.h"
#endif

namespace {

using talvoro::url::bench::TextInput;

// Not inlined, so that a profile can be limited to it (callgrind --toggle-collect=parse_passes*).
[[gnu::noinline]] size_t parse_passes(std::string_view parser, const std::vector<TextInput>& inputs,
                                      long passes) {
  size_t parsed = 0;
  if (parser == "ours") {
    std::vector<std::optional<talvoro::url::Url>> bases;
    for (const TextInput& i : inputs) {
      bases.push_back(i.base ? std::optional(*talvoro::url::parse(*i.base)) : std::nullopt);
    }
    for (long pass = 0; pass < passes; ++pass) {
      for (size_t n = 0; n < inputs.size(); ++n) {
        parsed += talvoro::url::parse(inputs[n].text, bases[n] ? &*bases[n] : nullptr).has_value();
      }
    }
  }
#ifdef TALVORO_URL_BENCH_ADA
  if (parser == "ada") {
    std::vector<std::optional<ada::url_aggregator>> bases;
    for (const TextInput& i : inputs) {
      bases.emplace_back();
      if (!i.base) continue;
      if (auto base = ada::parse<ada::url_aggregator>(*i.base)) bases.back() = std::move(*base);
    }
    for (long pass = 0; pass < passes; ++pass) {
      for (size_t n = 0; n < inputs.size(); ++n) {
        auto url = ada::parse<ada::url_aggregator>(inputs[n].text, bases[n] ? &*bases[n] : nullptr);
        parsed += url.has_value();
      }
    }
  }
#endif
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s app|wpt ours|ada|none <passes>\n", argv[0]);
    return 2;
  }
  const std::string_view set = argv[1];
  const auto inputs =
      set == "wpt" ? talvoro::url::bench::wpt_inputs() : talvoro::url::bench::app_inputs();
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs (is TALVORO_WPT_URL_DIR set?)\n");
    return 1;
  }
  const size_t parsed = parse_passes(argv[2], inputs, std::strtol(argv[3], nullptr, 10));
  std::printf("%zu inputs, %zu parsed\n", inputs.size(), parsed);
  return 0;
}
