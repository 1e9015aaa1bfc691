/*
 * Times one episode from repeated reports; recovery is tested before the grace period, so reports
 * at 0 and 20 s, checked at 32 s, give Recovered, not Ask.
 */
#include "platform/win32/unresponsive_watch.hpp"

namespace platform::win32 {

void UnresponsiveWatch::report(Clock::time_point now) {
  if (!first_) first_ = now;
  last_ = now;
}

UnresponsiveWatch::Verdict UnresponsiveWatch::check(Clock::time_point now) {
  if (!first_) return Verdict::Calm;
  if (now - last_ >= RECOVERED_AFTER) {
    reset();
    return Verdict::Recovered;
  }
  if (now - *first_ >= GRACE) {
    reset();
    return Verdict::Ask;
  }
  return Verdict::Waiting;
}

void UnresponsiveWatch::reset() {
  first_.reset();
}

}  // namespace platform::win32
