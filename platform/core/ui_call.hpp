// A call handed to the UI thread whose caller waits for its result.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/core/backend.hpp"

namespace platform {

// Runs `body` on the UI thread through `backend.post` and waits for its result.
// Never call it on the UI thread. When the loop has ended the post fails, and
// the result is an error saying so.
std::expected<void, std::string> call_on_ui(Backend& backend,
                                            std::function<std::expected<void, std::string>()> body);

}  // namespace platform
