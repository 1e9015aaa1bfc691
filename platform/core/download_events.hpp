// The download events of a window's engine, routed to the window's hooks.
#pragma once

#include <memory>
#include <string>

#include "platform/core/backend.hpp"

namespace platform {

struct AppCore;

// Fills `events.download` and `events.download_ended` for window `label`.
void add_download_events(WindowEvents& events, const std::weak_ptr<AppCore>& weak,
                         const std::string& label);

}  // namespace platform
