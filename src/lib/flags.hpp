// Process-wide flags that only ever go from false to true.
#pragma once

#include <atomic>

namespace talvoro {

// A page has finished loading in the main window at least once.
extern std::atomic<bool> PAGE_EVER_LOADED;
// The one-time blank-window escape has been attempted.
extern std::atomic<bool> BLANK_RECOVERY_USED;

}  // namespace talvoro
