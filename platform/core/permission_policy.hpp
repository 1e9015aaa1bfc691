// Which permission requests of pages are granted: only the origin of a window's
// start URL may ask the user, and only for media devices; every other origin,
// and every other kind, is denied without asking. The user's answer holds for
// that origin and kind for the rest of the process.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/backend.hpp"

namespace platform {

enum class PermissionVerdict { Allow, Deny, Ask };

class PermissionPolicy {
 public:
  // `trusted_origin`: the origin of the asking window's start URL.
  PermissionVerdict verdict(const PermissionRequest& request,
                            const std::string& trusted_origin) const;
  // The user's answer to `request`: remembered for each of its kinds.
  void remember(const PermissionRequest& request, bool allow);

  // A request that must ask, with its settle: true when it is the first of its
  // kind, so the caller asks the user; later ones wait for that answer.
  bool wait_for_answer(const PermissionRequest& request, PermissionSettle settle);
  // The answer arrived (nullopt: dismissed, denies the waiting ones only).
  // Returns the settles to call, outside any lock.
  std::vector<PermissionSettle> answered(const PermissionRequest& request,
                                         std::optional<bool> allow);

 private:
  static std::string key_of(const PermissionRequest& request);
  std::map<std::pair<std::string, PermissionKind>, bool> answers_;
  std::map<std::string, std::vector<PermissionSettle>> waiting_;
};

}  // namespace platform
