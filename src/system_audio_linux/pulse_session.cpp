#include "src/system_audio_linux/pulse_session.hpp"

#include <algorithm>

#include "src/system_audio_linux/monitor_stream.hpp"
#include "src/system_audio_linux/sink_queries.hpp"

namespace talvoro::audio::pulse {
namespace {

// The device check runs on the capture thread between drains; a server that has
// stopped answering fails it after this long instead of stalling the thread.
constexpr auto DEVICE_CHECK_TIMEOUT = std::chrono::seconds(2);

// At most this much silence per drain: more than the capture's queue keeps, so
// a capture thread held up for long loses no more than the queue would.
constexpr auto MAX_FILL = std::chrono::seconds(2);

}  // namespace

PulseSession::PulseSession(PulseConnection connection, StreamPtr stream, std::string sink_name)
    : connection_(std::move(connection)),
      stream_(std::move(stream)),
      sink_name_(std::move(sink_name)) {
  // What the server actually delivers, which is what was asked for since the stream
  // has no FIX_* flags; reading it back keeps drain's frame layout honest.
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_.get());
  channels_ = spec->channels;
  rate_ = spec->rate;
  delivered_until_ = std::chrono::steady_clock::now();
}

std::expected<void, std::string> PulseSession::drain(pcm::FrameSink& out) {
  if (auto pending = connection_.dispatch_pending(); !pending)
    return std::unexpected(failure_text(READ_FAILED, pending.error()));
  // The context failing (server gone) also fails the stream; name the cause.
  if (const auto code = connection_.failure())
    return std::unexpected(failure_text(CONNECTION_LOST, *code));
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get())))
    return std::unexpected(failure_text(RECORD_ENDED, connection_.last_error()));
  const uint64_t before = out.appended();
  if (auto read = read_buffered(stream_.get(), out); !read)
    return std::unexpected(failure_text(READ_FAILED, read.error()));
  fill_suspended_time(out, out.appended() - before);
  return {};
}

void PulseSession::fill_suspended_time(pcm::FrameSink& out, uint64_t delivered_bytes) {
  const auto now = std::chrono::steady_clock::now();
  if (delivered_bytes > 0 || pa_stream_is_suspended(stream_.get()) != 1) {
    // Running: what the server sent covers the time up to now; between its
    // fragments nothing is missing.
    if (delivered_bytes > 0) delivered_until_ = now;
    return;
  }
  const auto missing =
      std::min<std::chrono::steady_clock::duration>(now - delivered_until_, MAX_FILL);
  const auto frames =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(missing).count() *
                            rate_ / 1'000'000'000);
  if (frames == 0) return;
  out.append_zeros(frames * channels_ * sizeof(float));
  // Whole frames only: the remainder is filled by the next drain.
  const auto filled = std::chrono::nanoseconds(frames * 1'000'000'000 / rate_);
  delivered_until_ = missing < MAX_FILL ? delivered_until_ + filled : now;
}

std::expected<bool, std::string> PulseSession::default_device_changed() {
  const Deadline deadline = std::chrono::steady_clock::now() + DEVICE_CHECK_TIMEOUT;
  auto current = query_default_sink_name(connection_, deadline);
  if (!current) return std::unexpected(failure_text(DEVICE_CHECK_FAILED, current.error()));
  return *current != sink_name_;
}

void PulseSession::stop() {
  if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
  pa_stream_disconnect(stream_.get());
  // Sends the request now; the session is usually destroyed right after.
  (void)connection_.dispatch_pending();
}

}  // namespace talvoro::audio::pulse
