#include "src/system_audio_windows/packet_drain.hpp"

#include <span>

namespace talvoro::audio::wasapi {

namespace {

// Zeros for the frames between where the stream should have gone on and where
// this packet starts; then where the next one should start.
void fill_gap(GapFill& gaps, const CapturePacket& packet, std::size_t frame_bytes,
              pcm::FrameSink& out) {
  if (packet.discontinuity) gaps.discontinuity = true;
  if (gaps.next && !packet.timestamp_error && packet.device_position > *gaps.next) {
    const std::uint64_t gap = packet.device_position - *gaps.next;
    const std::uint64_t fill = gap < gaps.max_frames ? gap : gaps.max_frames;
    out.append_zeros(static_cast<std::size_t>(fill) * frame_bytes);
    gaps.filled += fill;
    gaps.left_out += gap - fill;
  }
  gaps.next = packet.device_position + packet.frames;
}

}  // namespace

std::expected<void, DrainFailure> drain_packets(PacketSource& source, std::size_t frame_bytes,
                                                pcm::FrameSink& out, GapFill* gaps) {
  using Step = DrainFailure::Step;
  if (gaps) {
    gaps->filled = 0;
    gaps->left_out = 0;
    gaps->discontinuity = false;
  }
  while (true) {
    std::uint32_t waiting = 0;
    if (const ComResult hr = source.next_packet_size(waiting); hr < 0)
      return std::unexpected(DrainFailure{Step::PacketSize, hr});
    if (waiting == 0) return {};

    CapturePacket packet;
    if (const ComResult hr = source.get_buffer(packet); hr < 0)
      return std::unexpected(DrainFailure{Step::Read, hr});
    if (packet.frames == 0) return {};

    out.mark();
    const GapFill gaps_before = gaps ? *gaps : GapFill{};
    if (gaps) fill_gap(*gaps, packet, frame_bytes, out);
    const std::size_t bytes = std::size_t{packet.frames} * frame_bytes;
    // A packet without data is treated like a silent one rather than read
    // through a null pointer.
    if (packet.silent || packet.data == nullptr) {
      out.append_zeros(bytes);
    } else {
      out.append(std::span<const std::byte>(packet.data, bytes));
    }
    if (const ComResult hr = source.release_buffer(packet.frames); hr < 0) {
      out.take_back();
      if (gaps) *gaps = gaps_before;
      return std::unexpected(DrainFailure{Step::Read, hr});
    }
  }
}

}  // namespace talvoro::audio::wasapi
