#include "src/system_audio_windows/packet_drain.hpp"

#include <span>

namespace talvoro::audio::wasapi {

std::expected<void, DrainFailure> drain_packets(PacketSource& source, std::size_t frame_bytes,
                                                pcm::ByteQueue& out) {
  using Step = DrainFailure::Step;
  while (true) {
    std::uint32_t waiting = 0;
    if (const ComResult hr = source.next_packet_size(waiting); hr < 0)
      return std::unexpected(DrainFailure{Step::PacketSize, hr});
    if (waiting == 0) return {};

    CapturePacket packet;
    if (const ComResult hr = source.get_buffer(packet); hr < 0)
      return std::unexpected(DrainFailure{Step::Read, hr});
    if (packet.frames == 0) return {};

    const std::size_t before = out.size();
    const std::size_t bytes = std::size_t{packet.frames} * frame_bytes;
    // A packet without data is treated like a silent one rather than read
    // through a null pointer.
    if (packet.silent || packet.data == nullptr) {
      out.append_zeros(bytes);
    } else {
      out.append(std::span<const std::byte>(packet.data, bytes));
    }
    if (const ComResult hr = source.release_buffer(packet.frames); hr < 0) {
      out.truncate_back(before);
      return std::unexpected(DrainFailure{Step::Read, hr});
    }
  }
}

}  // namespace talvoro::audio::wasapi
