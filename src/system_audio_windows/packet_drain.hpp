// Reading every waiting packet of a loopback capture stream into the byte queue.
//
// The rules of the drain (silent packets become zeros, a packet that cannot be
// handed back is taken back out of the queue, an empty packet is never handed
// back) do not depend on COM, so they sit behind this small interface: the
// WASAPI session adapts its IAudioCaptureClient to it, and the benchmark runs
// the same drain on any system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "src/pcm/byte_queue.hpp"

namespace talvoro::audio::wasapi {

// An HRESULT: negative means failure.
using ComResult = std::int32_t;

// One packet as GetBuffer hands it out.
struct CapturePacket {
  const std::byte* data = nullptr;
  std::uint32_t frames = 0;
  bool silent = false;  // AUDCLNT_BUFFERFLAGS_SILENT: the bytes are not to be read
};

// The three calls of IAudioCaptureClient the drain makes.
class PacketSource {
 public:
  virtual ~PacketSource() = default;
  virtual ComResult next_packet_size(std::uint32_t& frames) = 0;
  virtual ComResult get_buffer(CapturePacket& packet) = 0;
  virtual ComResult release_buffer(std::uint32_t frames) = 0;
};

struct DrainFailure {
  enum class Step { PacketSize, Read };  // GetNextPacketSize; GetBuffer or ReleaseBuffer
  Step step;
  ComResult code;
};

// Appends every packet `source` has ready to `out`, `frame_bytes` bytes per frame.
// On failure the packets before the failing one stay in `out` and the failing
// packet's bytes are removed again. A GetBuffer that yields no frames (the
// stream had nothing after all) is not released and ends this drain; the next
// poll asks again, so a stream that keeps announcing packets it never delivers
// cannot hold the capture thread here.
std::expected<void, DrainFailure> drain_packets(PacketSource& source, std::size_t frame_bytes,
                                                pcm::ByteQueue& out);

}  // namespace talvoro::audio::wasapi
