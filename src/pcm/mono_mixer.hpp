// A capture stream's bytes mixed down to mono as the drain hands them over.
//
// The capture thread gives each packet to the mixer while the packet is still
// in the device's buffer; whole frames are mixed from there into the mono
// samples at once, and only a frame split between two packets is copied (into
// a frame-sized buffer) until its rest arrives. The result is downmix_f32le's,
// sample for sample: the same arithmetic on the same frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "src/pcm/downmix.hpp"
#include "src/pcm/frame_sink.hpp"

namespace talvoro::pcm {

class MonoMixer final : public FrameSink {
 public:
  MonoMixer() = default;

  // A new stream of `channels` interleaved channels: the partial frame and the
  // samples of the one before are dropped. With 0 channels every byte is
  // discarded and nothing is mixed.
  void reset(std::size_t channels);

  void append(std::span<const std::byte> bytes) override;
  void append_zeros(std::size_t count) override;
  void mark() override;
  void take_back() override;
  std::uint64_t appended() const override { return appended_; }

  // The samples mixed since the last clear_samples, oldest first.
  std::span<const float> samples() const { return mono_; }
  // Keeps the storage, so that steady polling allocates nothing.
  void clear_samples() { mono_.clear(); }
  // Bytes of a frame still waiting for the rest of its bytes.
  std::size_t partial_bytes() const { return partial_size_; }

 private:
  void complete_partial(std::span<const std::byte>& bytes);
  void mix_whole_frames(std::span<const std::byte>& bytes);

  std::size_t channels_ = 0;
  std::size_t frame_bytes_ = 0;
  MonoSamples mono_;
  std::vector<std::byte> partial_;  // frame_bytes_ long; the first partial_size_ are live
  std::size_t partial_size_ = 0;
  std::uint64_t appended_ = 0;

  // What mark() saw, for take_back.
  std::size_t marked_samples_ = 0;
  std::vector<std::byte> marked_partial_;
  std::size_t marked_partial_size_ = 0;
  std::uint64_t marked_appended_ = 0;
};

}  // namespace talvoro::pcm
