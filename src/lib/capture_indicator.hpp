// The window title and overlay dot that show a running capture.
#pragma once

#include <string_view>

#include "platform/core/app.hpp"
#include "platform/core/image.hpp"
#include "src/lib/capture_state.hpp"

namespace talvoro {

// "● PC の音を取り込み中 — ", followed by the product name while capturing.
inline constexpr std::string_view CAPTURE_TITLE_PREFIX = "● PC の音を取り込み中 — ";
// What screen readers say for the overlay (Windows reads it aloud); no text is
// given for it, so it says what the title says.
inline constexpr std::string_view CAPTURE_OVERLAY_DESCRIPTION = "PC の音を取り込み中";

// Never fails, never waits for the UI thread. Called with `capture`'s mutex
// held, so that the indicator changes in the same step as the slot.
void set_capture_indicator(const platform::AppHandle& app, MeetingCapture& capture, bool on)
    PLATFORM_REQUIRES(capture.mutex);

// 16×16 RGBA: a red disc of radius 7 on transparent.
platform::Image capture_overlay_image();

}  // namespace talvoro
