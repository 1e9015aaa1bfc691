/*
 * Grants at most MAX_RELOADS per PERIOD by keeping the times of granted reloads, oldest first, and
 * dropping expired ones on each call.
 */
#include "platform/core/crash_recovery.hpp"

#include "platform/core/log.hpp"

namespace platform {

bool CrashRecovery::renderer_gone(const std::string& label, const std::string& reason) {
  const auto now = clock_();
  while (!reloads_.empty() && now - reloads_.front() >= PERIOD) reloads_.pop_front();
  const std::string what = "[platform] the web content of window \"" + label + "\" " + reason;
  if (reloads_.size() >= MAX_RELOADS) {
    log_line(what + " again; not reloading (" + std::to_string(MAX_RELOADS) +
             " reloads in the last " + std::to_string(PERIOD.count()) + " s)");
    return false;
  }
  // Refused crashes are not recorded: after reloads at 0, 10 and 20 s, one at 59 s is refused and
  // one at 60 s is granted.
  reloads_.push_back(now);
  log_line(what + "; reloading");
  return true;
}

}  // namespace platform
