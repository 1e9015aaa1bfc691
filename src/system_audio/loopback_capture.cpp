#include "src/system_audio/loopback_capture.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include "src/system_audio/capture_messages.hpp"
#include "src/system_audio/capture_thread.hpp"
#include "src/system_audio/stderr_line.hpp"

namespace talvoro::audio {
namespace {

using namespace std::chrono_literals;

constexpr Clock::duration READY_WAIT = 5s;
constexpr const char* THREAD_NAME = "talvoro-loopback";

std::expected<platform::Thread, std::string> spawn(const ThreadSpawner& spawner,
                                                   std::function<void()> body) {
  // Thread creation may also throw (allocating the start record); report it
  // like any other failure to create the thread.
  try {
    if (spawner) return spawner(THREAD_NAME, std::move(body));
    return platform::Thread::spawn(THREAD_NAME, std::move(body));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<std::unique_ptr<LoopbackCapture>, std::string> LoopbackCapture::start(
    const CaptureDeps& deps) {
  std::shared_ptr<Clock> clock = deps.clock ? deps.clock : steady_clock();
  auto shared = std::make_shared<Shared>(clock->now());

  auto thread = spawn(deps.spawn_thread, [shared, clock, make_backend = deps.make_backend] {
    capture_thread(shared, *clock, make_backend);
  });
  if (!thread) {
    std::string line(LOG_PREFIX);
    line += THREAD_FAILED;
    line += thread.error();
    write_stderr_line(line);
    return std::unexpected(std::string(START_FAILED));
  }

  auto capture = std::make_unique<LoopbackCapture>(Passkey{}, clock, std::move(shared),
                                                   std::move(*thread), clock->now());
  if (auto first = capture->wait_for_first_stream(clock->now() + READY_WAIT); !first) {
    return std::unexpected(std::move(first.error()));  // `capture` is released on the way out
  }
  return capture;
}

LoopbackCapture::LoopbackCapture(Passkey, std::shared_ptr<Clock> clock,
                                 std::shared_ptr<Shared> shared, platform::Thread thread,
                                 Clock::time_point started_at)
    : clock_(std::move(clock)),
      shared_(std::move(shared)),
      thread_(std::move(thread)),
      started_at_(started_at) {}

LoopbackCapture::~LoopbackCapture() {
  stop();
  if (thread_.joinable()) thread_.join();
}

std::expected<void, std::string> LoopbackCapture::wait_for_first_stream(
    Clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  const State& state = shared_->state;
  while (true) {
    if (state.ready) return {};
    if (state.error) return std::unexpected(*state.error);
    if (clock_->now() >= deadline) return std::unexpected(std::string(START_TIMED_OUT));
    clock_->wait_until(shared_->changed, lock, deadline);
  }
}

bool LoopbackCapture::is_stopped() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.stopped;
}

void LoopbackCapture::stop_because(std::string reason) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->state.stopped = true;
    shared_->state.stop_reason = std::move(reason);
  }
  shared_->changed.notify_all();
}

void LoopbackCapture::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->state.stopped = true;
  }
  shared_->changed.notify_all();
}

Clock::duration LoopbackCapture::age() const {
  return clock_->now() - started_at_;
}

Clock::duration LoopbackCapture::idle_for() const {
  std::lock_guard lock(shared_->mutex);
  return clock_->now() - shared_->state.last_read;
}

}  // namespace talvoro::audio
