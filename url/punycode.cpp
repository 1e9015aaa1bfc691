#include "url/punycode.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "url/utf8.hpp"

namespace talvoro::url::detail {
namespace {

// RFC 3492 §5, the parameters Punycode fixes for IDNA.
constexpr uint32_t BASE = 36;
constexpr uint32_t TMIN = 1;
constexpr uint32_t TMAX = 26;
constexpr uint32_t SKEW = 38;
constexpr uint32_t DAMP = 700;
constexpr uint32_t INITIAL_BIAS = 72;
constexpr uint32_t INITIAL_N = 0x80;
// The integers of RFC 3492's reference code are 32 bits wide; a delta beyond them is the
// overflow its §6.4 turns into a failure. Deltas are computed in 64 bits and compared with this.
constexpr uint64_t MAXINT = 0xFFFFFFFF;

uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / DAMP : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((BASE - TMIN) * TMAX) / 2) {
    delta /= BASE - TMIN;
    k += BASE;
  }
  return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
}

char digit(uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// A delta as a generalized variable-length integer (RFC 3492 §3.3).
void append_delta(uint32_t q, uint32_t bias, std::string& out) {
  for (uint32_t k = BASE;; k += BASE) {
    const uint32_t t = k <= bias ? TMIN : (k >= bias + TMAX ? TMAX : k - bias);
    if (q < t) break;
    out.push_back(digit(t + (q - t) % (BASE - t)));
    q = (q - t) / (BASE - t);
  }
  out.push_back(digit(q));
}

// Which positions of the label already hold a code point of the output being built, counted
// with a Fenwick tree so that a position's rank among them costs O(log n).
class FilledPositions {
 public:
  explicit FilledPositions(size_t size) : tree_(size + 1, 0) {}
  void fill(size_t position) {
    for (size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  uint64_t filled_before(size_t position) const {
    uint64_t count = 0;
    for (size_t i = position; i > 0; i -= i & (~i + 1)) count += tree_[i];
    return count;
  }

 private:
  std::vector<uint32_t> tree_;
};

}  // namespace

// RFC 3492's encoder walks the whole label once per distinct code point, which is quadratic in
// the label's length, and the URL Standard sets no length limit. This one computes each delta
// directly instead: the decoder turns a delta back into (code point, position) as
// n += (i + delta) / (h + 1), i = (i + delta) % (h + 1) over the h code points placed so far, so
// inserting code point c at rank r (how many placed code points precede it) after the previous
// insertion left the decoder at (n, i) takes delta = (c - n) * (h + 1) + r - i. The code points
// are placed in the order the decoder inserts them: by value, then by position.
expected<void, std::string> punycode_encode(std::u32string_view label, std::string& out) {
  if (label.size() >= MAXINT) return unexpected("domain-to-ASCII: label too long for Punycode");
  const size_t start = out.size();
  FilledPositions placed(label.size());
  std::vector<size_t> pending;
  for (size_t p = 0; p < label.size(); ++p) {
    if (label[p] < INITIAL_N) {
      out.push_back(static_cast<char>(label[p]));
      placed.fill(p);
    } else {
      pending.push_back(p);
    }
  }
  const uint64_t basic = label.size() - pending.size();
  if (basic > 0) out.push_back('-');
  std::stable_sort(pending.begin(), pending.end(),
                   [&](size_t a, size_t b) { return label[a] < label[b]; });

  uint64_t n = INITIAL_N;
  uint64_t i = 0;
  uint64_t h = basic;
  uint32_t bias = INITIAL_BIAS;
  for (const size_t p : pending) {
    const uint64_t rank = placed.filled_before(p);
    const uint64_t delta = (label[p] - n) * (h + 1) + rank - i;
    if (delta > MAXINT) {
      out.resize(start);
      return unexpected("domain-to-ASCII: Punycode overflow (RFC 3492 6.4)");
    }
    append_delta(static_cast<uint32_t>(delta), bias, out);
    bias = adapt(static_cast<uint32_t>(delta), static_cast<uint32_t>(h + 1), h == basic);
    placed.fill(p);
    ++h;
    n = label[p];
    i = rank + 1;
  }
  return {};
}

expected<void, std::string> encode_non_ascii_labels(std::string_view domain, std::string& out) {
  const size_t start = out.size();
  while (true) {
    const size_t dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (is_ascii(label)) {
      out.append(label);
    } else {
      out.append("xn--");
      if (auto encoded = punycode_encode(code_points_of(label), out); !encoded) {
        out.resize(start);
        return encoded;
      }
    }
    if (dot == std::string_view::npos) return {};
    out.push_back('.');
    domain.remove_prefix(dot + 1);
  }
}

}  // namespace talvoro::url::detail
