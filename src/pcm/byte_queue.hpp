// Raw interleaved frames between a capture stream and the downmix.
//
// Bytes go in at the back (one poll's packets) and whole frames leave at the
// front; a partial frame may wait at the front for the rest of its bytes. The
// live bytes are always contiguous, so the downmix reads them in place. The
// storage is kept and reused: once it has grown to a poll's worth, appending and
// consuming allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "src/pcm/frame_sink.hpp"

namespace talvoro::pcm {

class ByteQueue final : public FrameSink {
 public:
  ByteQueue() = default;
  ByteQueue(ByteQueue&&) noexcept = default;
  ByteQueue& operator=(ByteQueue&&) noexcept = default;
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;

  void append(std::span<const std::byte> bytes) override;
  void append_zeros(std::size_t count) override;

  // A mark is a size: consuming from the front between mark and take_back
  // leaves nothing to take back of what was consumed.
  void mark() override { mark_ = size_; }
  void take_back() override { truncate_back(mark_); }
  std::uint64_t appended() const override { return appended_; }

  // Removes bytes from the back so that `new_size` remain; used to take back a
  // packet that could not be handed back to the device. A size at or above the
  // current one changes nothing.
  void truncate_back(std::size_t new_size);

  // The live bytes, oldest first. Valid until the next non-const call.
  std::span<const std::byte> front() const { return {storage_.get() + head_, size_}; }

  // Drops the oldest `count` bytes (all of them when `count` exceeds the size).
  void consume_front(std::size_t count);

  void clear() { head_ = size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }

 private:
  // Makes room for `count` more bytes after the live ones and returns where they go.
  std::byte* reserve_back(std::size_t count);

  std::unique_ptr<std::byte[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;  // offset of the oldest live byte
  std::size_t size_ = 0;
  std::size_t mark_ = 0;
  std::uint64_t appended_ = 0;
};

}  // namespace talvoro::pcm
