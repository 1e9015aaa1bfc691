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
#include <optional>

#include "src/pcm/frame_sink.hpp"

namespace talvoro::audio::wasapi {

// An HRESULT: negative means failure.
using ComResult = std::int32_t;

// One packet as GetBuffer hands it out.
struct CapturePacket {
  const std::byte* data = nullptr;
  std::uint32_t frames = 0;
  bool silent = false;  // AUDCLNT_BUFFERFLAGS_SILENT: the bytes are not to be read
  // The stream position of the packet's first frame, in frames from the start
  // of the stream (GetBuffer's device position).
  std::uint64_t device_position = 0;
  bool discontinuity = false;    // AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY
  bool timestamp_error = false;  // AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR: the position is unreliable
};

// Frames the stream skipped, as the device positions show them: a packet
// that starts later than the previous one ended (the engine's buffer
// overflowed while the thread stalled, or the device glitched). The gap is
// filled with zeros so that the recording keeps its timeline, up to
// `max_frames` per gap; the rest of a longer gap is left out.
struct GapFill {
  std::uint64_t max_frames = 0;
  std::optional<std::uint64_t> next;  // where the next packet should start
  // What the last drain met (reset by each drain).
  std::uint64_t filled = 0;
  std::uint64_t left_out = 0;
  bool discontinuity = false;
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
// Each packet goes to `out` before it is handed back, while its bytes are still
// the device's. On failure the packets before the failing one stay in `out` and
// the failing packet's bytes (with the gap filled before it) are taken back. A GetBuffer that
// yields no frames (the stream had nothing after all) is not released and ends this drain; the next
// poll asks again, so a stream that keeps announcing packets it never delivers
// cannot hold the capture thread here.
// With `gaps`, a gap in the device positions before a packet is filled as
// GapFill says.
std::expected<void, DrainFailure> drain_packets(PacketSource& source, std::size_t frame_bytes,
                                                pcm::FrameSink& out, GapFill* gaps = nullptr);

}  // namespace talvoro::audio::wasapi
