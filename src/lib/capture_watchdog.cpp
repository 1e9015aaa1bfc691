#include "src/lib/capture_watchdog.hpp"

#include <atomic>
#include <chrono>
#include <utility>

#include "src/lib/capture_indicator.hpp"
#include "src/lib/capture_messages.hpp"
#include "src/lib/capture_state.hpp"
#include "src/lib/shell_threads.hpp"

namespace talvoro {
namespace {

using namespace std::chrono_literals;

constexpr auto CHECK_PERIOD = 1s;
constexpr int64_t IDLE_LIMIT_SECONDS = 30;
constexpr int64_t AGE_LIMIT_SECONDS = 28'800;

std::atomic<int> WATCHDOGS_RUNNING{0};

int64_t whole_seconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Stops the capture with the reason of the limit it reached, unless it has left
// the slot or stopped meanwhile.
void stop_for_limit(MeetingCapture& state, const std::shared_ptr<audio::LoopbackCapture>& capture,
                    int64_t age) {
  platform::MutexLock lock(state.mutex);
  if (state.slot != capture || capture->is_stopped()) return;
  if (age >= AGE_LIMIT_SECONDS) {
    state.expired = true;
    capture->stop_because(std::string(messages::CAPTURE_TOO_LONG));
  } else {
    capture->stop_because(std::string(messages::CAPTURE_IDLE));
  }
}

// Takes the capture out of the slot if it is still there; returns it so that it
// is released after the lock.
std::shared_ptr<audio::LoopbackCapture> clean_up(
    const platform::AppHandle& app, MeetingCapture& state,
    const std::shared_ptr<audio::LoopbackCapture>& capture) {
  std::shared_ptr<audio::LoopbackCapture> taken;
  platform::MutexLock lock(state.mutex);
  if (!state.slot) {
    set_capture_indicator(app, state, false);
  } else if (state.slot == capture) {
    taken = std::exchange(state.slot, nullptr);
    set_capture_indicator(app, state, false);
  }
  return taken;
}

// One check period, or less when the capture stops meanwhile: the end of the
// run waits for this thread, and a stopped capture has nothing left to watch.
void wait_one_check(audio::LoopbackCapture& capture, Clock& clock) {
  audio::Shared& shared = capture.shared();
  const auto deadline = clock.now() + CHECK_PERIOD;
  std::unique_lock lock(shared.mutex);
  while (!shared.state.stopped && clock.wait_until(shared.changed, lock, deadline)) {
  }
}

}  // namespace

void watch_capture(const platform::AppHandle& app,
                   std::shared_ptr<audio::LoopbackCapture> capture) {
  auto* state = app.try_state<MeetingCapture>();
  if (!state) return;
  Clock& clock = capture->clock();
  while (true) {
    wait_one_check(*capture, clock);
    if (capture->is_stopped()) break;
    const int64_t age = whole_seconds(capture->age());
    const int64_t idle = whole_seconds(capture->idle_for());
    if (idle < IDLE_LIMIT_SECONDS && age < AGE_LIMIT_SECONDS) continue;
    stop_for_limit(*state, capture, age);
    break;
  }
  auto taken = clean_up(app, *state, capture);
  taken.reset();
  capture.reset();  // whichever reference goes last joins the capture thread
}

int capture_watchdogs_running() {
  return WATCHDOGS_RUNNING.load();
}

bool spawn_capture_watchdog(const platform::AppHandle& app,
                            std::shared_ptr<audio::LoopbackCapture> capture) {
  auto* threads = app.try_state<ShellThreads>();
  if (!threads) return false;
  WATCHDOGS_RUNNING.fetch_add(1);
  auto started =
      threads->start("talvoro-capture-guard", [app, capture = std::move(capture)]() mutable {
        watch_capture(app, std::move(capture));
        WATCHDOGS_RUNNING.fetch_sub(1);
      });
  if (!started) {
    WATCHDOGS_RUNNING.fetch_sub(1);
    return false;
  }
  return true;
}

}  // namespace talvoro
