// Where a capture stream's drain puts the interleaved float32 bytes it reads.
//
// A drain appends packet after packet and, when a device refuses to take a
// packet back, takes that packet's bytes out again. Two kinds of sink exist:
// ByteQueue keeps the bytes as they are (for tests and tools that look at
// them); MonoMixer mixes them down as they arrive, so the capture thread reads
// each packet once, straight from the device's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace talvoro::pcm {

class FrameSink {
 public:
  virtual ~FrameSink() = default;

  virtual void append(std::span<const std::byte> bytes) = 0;
  virtual void append_zeros(std::size_t count) = 0;

  // Remembers the current point for take_back; one mark at a time, a later one
  // replaces it.
  virtual void mark() = 0;
  // Undoes every append since the last mark (since the sink was made or reset
  // when there was none).
  virtual void take_back() = 0;

  // Bytes appended since the sink was made, less those taken back.
  virtual std::uint64_t appended() const = 0;

 protected:
  FrameSink() = default;
  FrameSink(const FrameSink&) = default;
  FrameSink& operator=(const FrameSink&) = default;
};

}  // namespace talvoro::pcm
