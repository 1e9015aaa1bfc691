// For drivers of backends whose copies meet over the core's single-instance
// transport (a Unix socket, a named pipe): bytes sent as a later copy would.
#pragma once

#include <string>

namespace platform::conformance {

// Connects to the primary copy of `identifier`, sends `bytes` and waits (with a
// limit) for its answer: true when it acknowledged them, false when it hung up.
// A primary that cannot be reached fails the test.
bool send_over_instance_stream(const std::string& identifier, const std::string& bytes);

}  // namespace platform::conformance
