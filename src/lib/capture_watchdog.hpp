// The watchdog of one installed capture: ends it after 30 s without a read or
// after 8 h, and takes it out of the slot when it has stopped for any reason.
#pragma once

#include <memory>

#include "platform/core/app.hpp"
#include "src/system_audio/loopback_capture.hpp"

namespace talvoro {

// Starts `watch_capture` on the detached thread "talvoro-capture-guard", through
// the application's ShellThreads. False when the thread cannot be created.
bool spawn_capture_watchdog(const platform::AppHandle& app,
                            std::shared_ptr<audio::LoopbackCapture> capture);

void watch_capture(const platform::AppHandle& app, std::shared_ptr<audio::LoopbackCapture> capture);

// Watchdog threads that have not ended yet (they are detached; tests wait for them).
int capture_watchdogs_running();

}  // namespace talvoro
