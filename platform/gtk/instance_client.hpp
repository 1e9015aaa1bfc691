// The second copy's side: hand the arguments to the running copy and wait for
// its acknowledgement, all within a time limit.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/core/backend.hpp"

namespace platform::gtk {

inline constexpr std::chrono::milliseconds INSTANCE_FORWARD_TIMEOUT{5000};

// Connection attempts are repeated until the deadline while the socket is not
// there yet or refuses: the running copy may hold the lock and not yet listen.
std::expected<void, std::string> forward_to_primary(
    const std::string& socket_path, const SecondInstance& second,
    std::chrono::milliseconds timeout = INSTANCE_FORWARD_TIMEOUT);

}  // namespace platform::gtk
