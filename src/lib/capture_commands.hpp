// The four capture commands the web app calls, and the stop they share with the
// page-load guard.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/app.hpp"
#include "platform/core/command.hpp"
#include "src/lib/capture_state.hpp"

namespace talvoro {

// The shell's command handler: knows exactly the four capture commands.
bool handle_capture_command(const platform::AppHandle& app, const platform::Invocation& call,
                            const platform::Responder& reply);

// At most one start opens a device at a time: a start that comes while another
// is opening one waits for it and answers with its outcome.
StartOutcome start_meeting_capture(const platform::AppHandle& app, MeetingCapture& state);
std::expected<std::vector<uint8_t>, std::string> read_meeting_capture(MeetingCapture& state);

// Empties the slot, clears the 8-hour flag and switches the indicator off, unless
// `expected` names an older capture than the current one.
void stop_capture_now(const platform::AppHandle& app, std::optional<uint64_t> expected);

}  // namespace talvoro
