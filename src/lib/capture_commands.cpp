#include "src/lib/capture_commands.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "src/lib/capture_indicator.hpp"
#include "src/lib/capture_messages.hpp"
#include "src/lib/capture_watchdog.hpp"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using CapturePtr = std::shared_ptr<audio::LoopbackCapture>;

// A read answers at once from this many queued samples on.
constexpr size_t READ_ENOUGH_SAMPLES = 1920;
constexpr auto READ_DEADLINE = 200ms;

bool running(const CapturePtr& capture) {
  return capture && !capture->is_stopped();
}

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Opens a new capture and puts it into the slot. Only one of these runs at a
// time (start_meeting_capture makes sure), so the slot holds no running
// capture meanwhile: nothing else installs one.
StartOutcome open_and_install(const platform::AppHandle& app, MeetingCapture& state) {
  const auto* environment = app.try_state<CaptureEnvironment>();
  if (!environment) return fail(messages::CAPTURE_CANNOT_START);
  auto started = audio::LoopbackCapture::start(*environment);
  if (!started) return std::unexpected(started.error());
  CapturePtr fresh = std::move(*started);

  CapturePtr replaced;
  uint64_t installed = 0;
  bool expired = false;
  {
    platform::MutexLock lock(state.mutex);
    expired = state.expired;
    if (!expired) {
      replaced = std::exchange(state.slot, fresh);
      installed = ++state.generation;
      set_capture_indicator(app, state, true);
    }
  }
  if (expired) {
    fresh.reset();  // released outside the lock: it joins the capture thread
    return fail(messages::CAPTURE_TOO_LONG);
  }
  replaced.reset();  // a stopped capture, released outside the lock

  if (!spawn_capture_watchdog(app, fresh)) {
    stop_capture_now(app, std::nullopt);
    return fail(messages::CAPTURE_CANNOT_START);
  }
  return CaptureInfo{installed};
}

StartOutcome open_and_install_guarded(const platform::AppHandle& app, MeetingCapture& state) {
  try {
    return open_and_install(app, state);
  } catch (const std::exception&) {
    // Whoever joined this start must get an answer too.
    return fail(messages::CAPTURE_CANNOT_START);
  }
}

}  // namespace

platform::Json CaptureInfo::to_json() const {
  platform::Json info = platform::Json::object();
  info["kind"] = "pcm";
  info["device_name"] = "";
  info["generation"] = generation;
  return info;
}

StartOutcome start_meeting_capture(const platform::AppHandle& app, MeetingCapture& state) {
  std::promise<StartOutcome> outcome;
  {
    platform::MutexLock lock(state.mutex);
    if (state.expired) return fail(messages::CAPTURE_TOO_LONG);
    if (running(state.slot)) return CaptureInfo{state.generation};
    if (state.starting.valid()) {
      // Another start is opening the device: its capture is this start's too.
      std::shared_future<StartOutcome> joined = state.starting;
      lock.unlock();
      return joined.get();
    }
    state.starting = outcome.get_future().share();
  }
  StartOutcome result = open_and_install_guarded(app, state);
  {
    platform::MutexLock lock(state.mutex);
    state.starting = {};
  }
  outcome.set_value(result);
  return result;
}

std::expected<std::vector<uint8_t>, std::string> read_meeting_capture(MeetingCapture& state) {
  CapturePtr capture;
  {
    platform::MutexLock lock(state.mutex);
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
    if (s.stopped) {
      // A stop without a reason is the page's own or a page load's: what was
      // captured before it is handed to the read that waited for it. A limit's
      // reason is the page's only way to learn why, so it comes first.
      if (!s.stop_reason && s.queue.len() > 0) return s.queue.take_encoded();
      return std::unexpected(s.stop_reason.value_or(std::string(messages::CAPTURE_STOPPED)));
    }
    const size_t queued = s.queue.len();
    if (queued >= READ_ENOUGH_SAMPLES) return s.queue.take_encoded();
    if (s.error) {
      // What was captured before the failure is delivered first.
      if (queued == 0) return std::unexpected(*s.error);
      return s.queue.take_encoded();
    }
    if (clock.now() >= deadline) return s.queue.take_encoded();
    // Pushes that leave the queue short of a chunk wake nobody.
    audio::SampleWait wanting(s, READ_ENOUGH_SAMPLES);
    clock.wait_until(shared.changed, lock, deadline);
  }
}

void stop_capture_now(const platform::AppHandle& app, std::optional<uint64_t> expected) {
  auto* state = app.try_state<MeetingCapture>();
  if (!state) return;
  CapturePtr taken;
  {
    platform::MutexLock lock(state->mutex);
    if (expected && *expected != state->generation) return;
    state->expired = false;
    taken = std::exchange(state->slot, nullptr);
    set_capture_indicator(app, *state, false);
  }
  if (taken) taken->stop();  // wakes a waiting read, which then fails as stopped
}

}  // namespace talvoro
