#include "src/pcm/mono_mixer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace talvoro::pcm {
namespace {

constexpr std::size_t SAMPLE_BYTES = 4;

}  // namespace

void MonoMixer::reset(std::size_t channels) {
  channels_ = channels;
  // A channel count whose frame would not fit a size_t cannot come from a
  // device; it is treated like 0 rather than overflowing.
  frame_bytes_ = channels <= std::numeric_limits<std::size_t>::max() / SAMPLE_BYTES
                     ? channels * SAMPLE_BYTES
                     : 0;
  if (frame_bytes_ == 0) channels_ = 0;
  partial_.resize(frame_bytes_);
  marked_partial_.resize(frame_bytes_);
  partial_size_ = marked_partial_size_ = 0;
  mono_.clear();
  marked_samples_ = 0;
  marked_appended_ = appended_;
}

void MonoMixer::append(std::span<const std::byte> bytes) {
  appended_ += bytes.size();
  if (channels_ == 0 || bytes.empty()) return;
  complete_partial(bytes);
  mix_whole_frames(bytes);
  if (!bytes.empty()) {
    std::memcpy(partial_.data(), bytes.data(), bytes.size());
    partial_size_ = bytes.size();
  }
}

// Zero bytes are frames of +0.0, whose mean is +0.0 (-0.0 + 0.0 is +0.0): once
// a waiting partial frame is complete, whole frames of zeros are zero samples.
void MonoMixer::append_zeros(std::size_t count) {
  appended_ += count;
  if (channels_ == 0 || count == 0) return;
  if (partial_size_ != 0) {
    const std::size_t fill = std::min(count, frame_bytes_ - partial_size_);
    std::memset(partial_.data() + partial_size_, 0, fill);
    partial_size_ += fill;
    count -= fill;
    if (partial_size_ < frame_bytes_) return;
    std::span<const std::byte> frame(partial_.data(), frame_bytes_);
    partial_size_ = 0;
    mix_whole_frames(frame);
  }
  const std::size_t frames = count / frame_bytes_;
  mono_.insert(mono_.end(), frames, 0.0f);
  partial_size_ = count - frames * frame_bytes_;
  if (partial_size_ != 0) std::memset(partial_.data(), 0, partial_size_);
}

void MonoMixer::mark() {
  marked_samples_ = mono_.size();
  if (partial_size_ != 0) std::memcpy(marked_partial_.data(), partial_.data(), partial_size_);
  marked_partial_size_ = partial_size_;
  marked_appended_ = appended_;
}

void MonoMixer::take_back() {
  // Samples cleared since the mark were delivered already; they cannot come back.
  mono_.resize(std::min(mono_.size(), marked_samples_));
  if (marked_partial_size_ != 0)
    std::memcpy(partial_.data(), marked_partial_.data(), marked_partial_size_);
  partial_size_ = marked_partial_size_;
  appended_ = marked_appended_;
}

// The front of `bytes` finishes the waiting frame, which is then mixed from the
// frame buffer; `bytes` is left with what follows.
void MonoMixer::complete_partial(std::span<const std::byte>& bytes) {
  if (partial_size_ == 0) return;
  const std::size_t fill = std::min(bytes.size(), frame_bytes_ - partial_size_);
  std::memcpy(partial_.data() + partial_size_, bytes.data(), fill);
  partial_size_ += fill;
  bytes = bytes.subspan(fill);
  if (partial_size_ < frame_bytes_) return;
  std::span<const std::byte> frame(partial_.data(), frame_bytes_);
  partial_size_ = 0;
  mix_whole_frames(frame);
}

// Mixes the whole frames at the front of `bytes` in place; `bytes` is left
// with the trailing partial frame.
void MonoMixer::mix_whole_frames(std::span<const std::byte>& bytes) {
  const std::size_t frames = bytes.size() / frame_bytes_;
  if (frames == 0) return;
  const std::size_t first = mono_.size();
  mono_.resize(first + frames);
  const std::size_t used = frames * frame_bytes_;
  mix_frames_f32le(bytes.first(used), channels_, std::span(mono_).subspan(first));
  bytes = bytes.subspan(used);
}

}  // namespace talvoro::pcm
