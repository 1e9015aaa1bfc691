#include "url/punycode.hpp"

#include <algorithm>
#include <bit>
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
// RFC 3492 §6.4 fails a delta that does not fit the implementation's integers. Browsers' ICU
// and the URL Standard's reference implementation both stop at 2^31 - 1, so a label that
// overflows there fails here too. Deltas are computed in 64 bits and compared with this.
constexpr uint64_t MAXINT = 0x7FFFFFFF;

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

// The value of a Punycode digit in either case, or BASE for anything else.
uint32_t digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0') + 26;
  return BASE;
}

uint32_t threshold(uint32_t k, uint32_t bias) {
  return k <= bias ? TMIN : (k >= bias + TMAX ? TMAX : k - bias);
}

// A delta as a generalized variable-length integer (RFC 3492 §3.3).
void append_delta(uint32_t q, uint32_t bias, std::string& out) {
  for (uint32_t k = BASE;; k += BASE) {
    const uint32_t t = threshold(k, bias);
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
  explicit FilledPositions(size_t size, uint32_t initial = 0) : tree_(size + 1, 0) {
    if (initial == 0) return;
    // Every position holding `initial`, built in linear time.
    for (size_t i = 1; i < tree_.size(); ++i) {
      tree_[i] += initial;
      const size_t parent = i + (i & (~i + 1));
      if (parent < tree_.size()) tree_[parent] += tree_[i];
    }
  }
  void fill(size_t position) {
    for (size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  uint64_t filled_before(size_t position) const {
    uint64_t count = 0;
    for (size_t i = position; i > 0; i -= i & (~i + 1)) count += tree_[i];
    return count;
  }
  void empty(size_t position) {
    for (size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) --tree_[i];
  }
  // The position of the (rank + 1)-th filled one; rank is below the number filled.
  size_t nth_filled(uint64_t rank) const {
    size_t at = 0;
    size_t step = std::bit_floor(tree_.size() - 1);
    for (; step > 0; step /= 2) {
      if (at + step < tree_.size() && tree_[at + step] <= rank) {
        rank -= tree_[at + step];
        at += step;
      }
    }
    return at;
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

namespace talvoro::url::detail {

// RFC 3492 §6.2. The decoder inserts each code point into the string built so far, which is
// quadratic in the label's length done naively; here the insertions are recorded as (code point,
// index at insertion) and placed afterwards from the last to the first: the last one inserted
// keeps its index in the final label, and each earlier one takes the free position of its index
// among the positions the later ones left free.
expected<std::u32string, std::string> punycode_decode(std::string_view label) {
  const size_t delimiter = label.rfind('-');
  const size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
  struct Insertion {
    char32_t code_point;
    uint64_t index;
  };
  std::vector<Insertion> insertions;
  insertions.reserve(label.size());
  for (size_t p = 0; p < basic; ++p) {
    if (static_cast<unsigned char>(label[p]) >= INITIAL_N) {
      return unexpected("domain-to-ASCII: Punycode with a non-basic code point");
    }
    insertions.push_back({static_cast<char32_t>(label[p]), p});
  }
  uint64_t n = INITIAL_N;
  uint64_t i = 0;
  uint32_t bias = INITIAL_BIAS;
  for (size_t in = basic > 0 ? basic + 1 : 0; in < label.size();) {
    const uint64_t old_i = i;
    uint64_t w = 1;
    for (uint32_t k = BASE;; k += BASE) {
      if (in == label.size()) return unexpected("domain-to-ASCII: Punycode ends inside a delta");
      const uint32_t d = digit_value(label[in++]);
      if (d == BASE) return unexpected("domain-to-ASCII: Punycode with an invalid digit");
      i += d * w;
      if (i > MAXINT) return unexpected("domain-to-ASCII: Punycode overflow (RFC 3492 6.4)");
      const uint32_t t = threshold(k, bias);
      if (d < t) break;
      w *= BASE - t;
      if (w > MAXINT) return unexpected("domain-to-ASCII: Punycode overflow (RFC 3492 6.4)");
    }
    const uint64_t length = insertions.size() + 1;
    bias = adapt(static_cast<uint32_t>(i - old_i), static_cast<uint32_t>(length), old_i == 0);
    n += i / length;
    if (n > MAXINT) return unexpected("domain-to-ASCII: Punycode overflow (RFC 3492 6.4)");
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
      return unexpected("domain-to-ASCII: Punycode decodes to a non-scalar value");
    }
    insertions.push_back({static_cast<char32_t>(n), i});
    ++i;
  }
  std::u32string decoded(insertions.size(), U'\0');
  FilledPositions free_positions(insertions.size(), 1);
  for (size_t k = insertions.size(); k > 0; --k) {
    const Insertion& insertion = insertions[k - 1];
    const size_t position = free_positions.nth_filled(insertion.index);
    decoded[position] = insertion.code_point;
    free_positions.empty(position);
  }
  return decoded;
}

}  // namespace talvoro::url::detail
