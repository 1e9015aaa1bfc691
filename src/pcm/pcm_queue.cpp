#include "src/pcm/pcm_queue.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace talvoro::pcm {
namespace {

constexpr std::size_t MIN_CAPACITY = 4096;

std::size_t limit_for(std::uint32_t rate) {
  const std::uint64_t limit = 2 * std::uint64_t{rate};
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
}

std::array<std::uint8_t, 4> u32le(std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return std::bit_cast<std::array<std::uint8_t, 4>>(value);
}

// Range insertion into reserved storage copies without zero-filling first, which
// keeps the chunk at memcpy speed.
void append_f32le(std::vector<std::uint8_t>& out, const float* samples, std::size_t count) {
  if (count == 0) return;
  if constexpr (std::endian::native == std::endian::little) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
    out.insert(out.end(), bytes, bytes + count * sizeof(float));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      auto le = u32le(std::bit_cast<std::uint32_t>(samples[i]));
      out.insert(out.end(), le.begin(), le.end());
    }
  }
}

}  // namespace

void PcmQueue::push(std::uint32_t rate, std::span<const float> samples) {
  if (rate != rate_) {
    dropped_ += len_;
    len_ = head_ = 0;
    rate_ = rate;
  }
  const std::size_t limit = limit_for(rate);
  if (samples.size() >= limit) {
    // Only the newest `limit` of this push survive, and nothing queued before it.
    dropped_ += len_ + (samples.size() - limit);
    len_ = head_ = 0;
    append(samples.last(limit));
    return;
  }
  // len_ <= limit holds between pushes, so this cannot wrap.
  const std::size_t total = len_ + samples.size();
  if (total > limit) drop_front(total - limit);
  append(samples);
}

std::vector<std::uint8_t> PcmQueue::take_encoded() {
  std::vector<std::uint8_t> out;
  out.reserve(4 + len_ * sizeof(float));
  const auto header = u32le(rate_);
  out.assign(header.begin(), header.end());
  const std::size_t first = std::min(len_, capacity_ - head_);
  append_f32le(out, ring_.get() + head_, first);
  append_f32le(out, ring_.get(), len_ - first);
  len_ = head_ = 0;
  return out;
}

void PcmQueue::drop_front(std::size_t count) {
  dropped_ += count;
  len_ -= count;
  head_ = len_ == 0 ? 0 : (head_ + count) % capacity_;
}

void PcmQueue::ensure_capacity(std::size_t count) {
  if (count <= capacity_) return;
  // Geometric growth, but never past the bound: a high rate reserves only what
  // has actually been queued.
  const std::size_t limit = limit_for(rate_);
  std::size_t grown = std::max({count, capacity_ * 2, MIN_CAPACITY});
  grown = std::max(count, std::min(grown, limit));
  auto bigger = std::make_unique_for_overwrite<float[]>(grown);
  const std::size_t first = std::min(len_, capacity_ - head_);
  if (first != 0) std::memcpy(bigger.get(), ring_.get() + head_, first * sizeof(float));
  if (len_ != first) std::memcpy(bigger.get() + first, ring_.get(), (len_ - first) * sizeof(float));
  ring_ = std::move(bigger);
  capacity_ = grown;
  head_ = 0;
}

void PcmQueue::append(std::span<const float> samples) {
  if (samples.empty()) return;
  ensure_capacity(len_ + samples.size());
  const std::size_t tail = (head_ + len_) % capacity_;
  const std::size_t first = std::min(samples.size(), capacity_ - tail);
  std::memcpy(ring_.get() + tail, samples.data(), first * sizeof(float));
  if (first != samples.size()) {
    std::memcpy(ring_.get(), samples.data() + first, (samples.size() - first) * sizeof(float));
  }
  len_ += samples.size();
}

}  // namespace talvoro::pcm
