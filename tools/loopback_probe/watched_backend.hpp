// A session backend that tells the probe what its sessions do: which format
// each opened stream has and when the default output device changed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "src/system_audio/session.hpp"

namespace talvoro::probe {

struct SessionEvent {
  enum class Kind { Opened, DeviceChanged };
  Kind kind;
  std::uint32_t channels = 0;  // Opened only
  std::uint32_t rate = 0;      // Opened only
};

// Filled on the capture thread, emptied by the probe's main loop.
class SessionEvents {
 public:
  void push(SessionEvent event);
  std::vector<SessionEvent> take();

 private:
  std::mutex mutex_;
  std::vector<SessionEvent> events_;
};

// `inner`'s backends, reporting to `events`.
audio::BackendFactory watch_sessions(audio::BackendFactory inner,
                                     std::shared_ptr<SessionEvents> events);

}  // namespace talvoro::probe
