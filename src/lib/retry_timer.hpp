// The RetryTimer of the running shell: one waiting thread on the shell's clock.
#pragma once

#include <memory>

#include "src/clock/clock.hpp"
#include "src/lib/offline_retry.hpp"

namespace talvoro {

// The thread starts when the timer is first armed and ends with the timer (the
// destructor wakes and joins it). Fails only when the thread cannot be created.
std::unique_ptr<RetryTimer> make_clock_retry_timer(std::shared_ptr<Clock> clock);

}  // namespace talvoro
