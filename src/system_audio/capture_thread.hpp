// The body of a capture's "talvoro-loopback" thread: sessions one after another
// until the capture is stopped.
#pragma once

#include <memory>

#include "src/clock/clock.hpp"
#include "src/system_audio/session.hpp"
#include "src/system_audio/shared_state.hpp"

namespace talvoro::audio {

// Runs on the capture thread until `stopped` is set. Makes its backend with
// `make_backend` on this thread and destroys it before returning. After a
// device change the next session opens at once; after a failure the thread
// logs the backend's text, sets the fixed error and pauses one second (cut
// short by a stop). Between polls it waits 10 ms on the state's condition
// variable, so a stop is seen at once there too. Holds the state mutex only
// for a look at `stopped`, a state change, a push or such a wait (which
// releases it), never across a backend call or the downmix.
void capture_thread(const std::shared_ptr<Shared>& shared, Clock& clock,
                    const BackendFactory& make_backend);

}  // namespace talvoro::audio
