// A later copy's side: hand the arguments and working directory to the
// running copy and wait for its acknowledgement, all within one time limit.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/core/backend.hpp"
#include "platform/core/instance_message.hpp"

namespace platform::instance {

// `address` as claim_placement gave it (a socket path, a pipe name).
std::expected<void, std::string> forward_to_primary(
    const std::string& address, const SecondInstance& self,
    std::chrono::milliseconds timeout = INSTANCE_FORWARD_TIMEOUT);

}  // namespace platform::instance
