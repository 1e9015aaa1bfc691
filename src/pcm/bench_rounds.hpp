// Timing for the throughput benchmarks' ratios: an operation against a memcpy,
// measured in the same run. The two are timed in short rounds that alternate,
// and each side's best round counts, so that a loaded machine's preemptions
// (which a mean would charge to whichever side they happened to hit) count
// against neither.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace talvoro::pcm::bench {

inline constexpr int PAIRS = 41;
inline constexpr auto ROUND_TIME = std::chrono::milliseconds(2);

struct Timed {
  double op_seconds = 0;    // best seconds per call of the operation
  double copy_seconds = 0;  // best seconds per call of the baseline
  double ratio() const { return copy_seconds / op_seconds; }
};

// Seconds per call of `op` over one round. `prepare` runs before each call,
// untimed: each call is then timed on its own, so such an op should take some
// microseconds. Without preparation the calls are timed 8 at a time.
template <typename Prepare, typename Op>
double one_round(Prepare& prepare, Op& op, bool timed_singly) {
  using clock = std::chrono::steady_clock;
  std::size_t calls = 0;
  clock::duration timed{};
  const auto round_begin = clock::now();
  do {
    if (timed_singly) {
      prepare();
      const auto begin = clock::now();
      op();
      timed += clock::now() - begin;
      ++calls;
    } else {
      const auto begin = clock::now();
      for (int i = 0; i < 8; ++i) op();
      timed += clock::now() - begin;
      calls += 8;
    }
  } while (clock::now() - round_begin < ROUND_TIME);
  return std::chrono::duration<double>(timed).count() / static_cast<double>(calls);
}

template <typename Prepare, typename Op, typename Copy>
Timed against_copy(Prepare&& prepare, Op&& op, Copy&& copy, bool timed_singly) {
  auto nothing = [] {};
  Timed best{1e9, 1e9};
  for (int pair = 0; pair < PAIRS; ++pair) {
    best.op_seconds = std::min(best.op_seconds, one_round(prepare, op, timed_singly));
    best.copy_seconds = std::min(best.copy_seconds, one_round(nothing, copy, false));
  }
  return best;
}

// `op` against `copy`, both timed 8 calls at a time.
template <typename Op, typename Copy>
Timed against_copy(Op&& op, Copy&& copy) {
  auto nothing = [] {};
  return against_copy(nothing, op, copy, false);
}

// `op`, each call after an untimed `prepare`, against `copy`.
template <typename Prepare, typename Op, typename Copy>
Timed against_copy_prepared(Prepare&& prepare, Op&& op, Copy&& copy) {
  return against_copy(prepare, op, copy, true);
}

}  // namespace talvoro::pcm::bench
