// Mono samples waiting for the page, bounded to two seconds of audio.
//
// A ring buffer of floats. It grows on demand up to the bound (2 x rate samples)
// and keeps its storage afterwards, so a capture that runs for hours stops
// allocating once two seconds have been queued. Not synchronised: its owner
// (the capture's shared state) guards it with the state mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace talvoro::pcm {

class PcmQueue {
 public:
  PcmQueue() = default;
  PcmQueue(PcmQueue&&) noexcept = default;
  PcmQueue& operator=(PcmQueue&&) noexcept = default;
  PcmQueue(const PcmQueue&) = delete;
  PcmQueue& operator=(const PcmQueue&) = delete;

  // Appends `samples` taken at `rate`. Samples queued at another rate are
  // discarded first; then the oldest are dropped until at most 2 x rate remain
  // (so rate 0 leaves the queue empty).
  void push(std::uint32_t rate, std::span<const float> samples);

  // The chunk the page receives: the rate as u32 LE, then every queued sample
  // oldest first as f32 LE, bit for bit. Empties the queue; the rate stays.
  // Its type is what the command bridge sends as a raw-bytes answer, so the chunk
  // moves to the page without another copy.
  std::vector<std::uint8_t> take_encoded();

  std::size_t len() const { return len_; }
  std::uint32_t sample_rate() const { return rate_; }

  // Samples the bound or a rate change has thrown away since the queue was made.
  // The chunk has no room for it; it is here so that the loss can be observed.
  std::uint64_t dropped() const { return dropped_; }

 private:
  void drop_front(std::size_t count);
  void ensure_capacity(std::size_t count);
  void append(std::span<const float> samples);

  std::unique_ptr<float[]> ring_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t len_ = 0;
  std::uint32_t rate_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace talvoro::pcm
