#include "src/pcm/byte_queue.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace talvoro::pcm {

void ByteQueue::append(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  std::memcpy(reserve_back(bytes.size()), bytes.data(), bytes.size());
  size_ += bytes.size();
  appended_ += bytes.size();
}

void ByteQueue::append_zeros(std::size_t count) {
  if (count == 0) return;
  std::memset(reserve_back(count), 0, count);
  size_ += count;
  appended_ += count;
}

void ByteQueue::truncate_back(std::size_t new_size) {
  if (new_size < size_) appended_ -= size_ - new_size;
  size_ = std::min(size_, new_size);
  if (size_ == 0) head_ = 0;
}

void ByteQueue::consume_front(std::size_t count) {
  if (count >= size_) {
    clear();
    return;
  }
  head_ += count;
  size_ -= count;
}

std::byte* ByteQueue::reserve_back(std::size_t count) {
  if (capacity_ - head_ - size_ >= count) return storage_.get() + head_ + size_;
  if (count > std::numeric_limits<std::size_t>::max() - size_) {
    throw std::length_error("ByteQueue: size overflow");
  }
  std::size_t needed = size_ + count;
  if (needed <= capacity_) {
    // Enough room once the consumed front is given back. In the steady state the
    // live part is a partial frame, so this moves a few bytes at most.
    std::memmove(storage_.get(), storage_.get() + head_, size_);
  } else {
    constexpr std::size_t MAX = std::numeric_limits<std::size_t>::max();
    std::size_t doubled = capacity_ <= MAX / 2 ? capacity_ * 2 : MAX;
    std::size_t grown = std::max({needed, doubled, std::size_t{4096}});
    auto bigger = std::make_unique_for_overwrite<std::byte[]>(grown);
    if (size_ != 0) std::memcpy(bigger.get(), storage_.get() + head_, size_);
    storage_ = std::move(bigger);
    capacity_ = grown;
  }
  head_ = 0;
  return storage_.get() + size_;
}

}  // namespace talvoro::pcm
