#include "src/lib/capture_commands.hpp"

#include <chrono>
#include <utility>

#include "src/lib/capture_indicator.hpp"
#include "src/lib/capture_messages.hpp"
#include "src/lib/capture_watchdog.hpp"

namespace talvoro {
namespace {

using namespace std::chrono_literals;

// A read answers at once from this many queued samples on.
constexpr size_t READ_ENOUGH_SAMPLES = 1920;
constexpr auto READ_DEADLINE = 200ms;

bool running(const std::shared_ptr<audio::LoopbackCapture>& capture) {
  return capture && !capture->is_stopped();
}

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

}  // namespace

platform::Json CaptureInfo::to_json() const {
  platform::Json info = platform::Json::object();
  info["kind"] = "pcm";
  info["device_name"] = "";
  info["generation"] = generation;
  return info;
}

std::expected<CaptureInfo, std::string> start_meeting_capture(const platform::AppHandle& app,
                                                              MeetingCapture& state,
                                                              CaptureGeneration& generation,
                                                              CaptureExpired& expired) {
  if (expired.value.load()) return fail(messages::CAPTURE_TOO_LONG);
  {
    std::lock_guard lock(state.mutex);
    if (running(state.slot)) return CaptureInfo{generation.value.load()};
  }
  const auto* environment = app.try_state<CaptureEnvironment>();
  if (!environment) return fail(messages::CAPTURE_CANNOT_START);
  auto started = audio::LoopbackCapture::start(*environment);
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<audio::LoopbackCapture> fresh = std::move(*started);

  std::shared_ptr<audio::LoopbackCapture> replaced;
  uint64_t installed = 0;
  {
    std::unique_lock lock(state.mutex);
    if (running(state.slot)) {
      lock.unlock();
      fresh.reset();  // another start won the race; its capture stays
      return CaptureInfo{generation.value.load()};
    }
    if (expired.value.load()) {
      lock.unlock();
      fresh.reset();
      return fail(messages::CAPTURE_TOO_LONG);
    }
    replaced = std::exchange(state.slot, fresh);
    installed = generation.value.fetch_add(1) + 1;
    set_capture_indicator(app, true);
  }
  replaced.reset();  // a stopped capture, released outside the lock

  if (!spawn_capture_watchdog(app, fresh)) {
    stop_capture_now(app, std::nullopt);
    return fail(messages::CAPTURE_CANNOT_START);
  }
  return CaptureInfo{installed};
}

std::expected<std::vector<uint8_t>, std::string> read_meeting_capture(MeetingCapture& state) {
  std::shared_ptr<audio::LoopbackCapture> capture;
  {
    std::lock_guard lock(state.mutex);
    capture = state.slot;
  }
  if (!capture) return fail(messages::CAPTURE_NOT_STARTED);

  Clock& clock = capture->clock();
  const auto deadline = clock.now() + READ_DEADLINE;
  audio::Shared& shared = capture->shared();
  std::unique_lock lock(shared.mutex);
  audio::State& s = shared.state;
  s.last_read = clock.now();
  while (true) {
    if (s.stopped)
      return std::unexpected(s.stop_reason.value_or(std::string(messages::CAPTURE_STOPPED)));
    const size_t queued = s.queue.len();
    if (queued >= READ_ENOUGH_SAMPLES) return s.queue.take_encoded();
    if (s.error) {
      // What was captured before the failure is delivered first.
      if (queued == 0) return std::unexpected(*s.error);
      return s.queue.take_encoded();
    }
    if (clock.now() >= deadline) return s.queue.take_encoded();
    clock.wait_until(shared.changed, lock, deadline);
  }
}

void stop_capture_now(const platform::AppHandle& app, std::optional<uint64_t> expected) {
  auto* state = app.try_state<MeetingCapture>();
  auto* generation = app.try_state<CaptureGeneration>();
  auto* expired = app.try_state<CaptureExpired>();
  if (!state || !generation || !expired) return;
  std::shared_ptr<audio::LoopbackCapture> taken;
  {
    std::lock_guard lock(state->mutex);
    if (expected && *expected != generation->value.load()) return;
    expired->value.store(false);
    taken = std::move(state->slot);
    state->slot.reset();
    set_capture_indicator(app, false);
  }
  if (taken) taken->stop();  // wakes a waiting read, which then fails as stopped
}

}  // namespace talvoro
