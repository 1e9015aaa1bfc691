#include "platform/core/permission_policy.hpp"

#include <algorithm>

namespace platform {
namespace {

bool is_media(PermissionKind kind) {
  return kind == PermissionKind::Microphone || kind == PermissionKind::Camera ||
         kind == PermissionKind::Screen;
}

const char* kind_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone:
      return "microphone";
    case PermissionKind::Camera:
      return "camera";
    case PermissionKind::Screen:
      return "screen";
    case PermissionKind::Other:
      break;
  }
  return "other";
}

}  // namespace

PermissionVerdict PermissionPolicy::verdict(const PermissionRequest& request,
                                            const std::string& trusted_origin) const {
  if (request.kinds.empty() || request.origin.empty() || request.origin == "null" ||
      trusted_origin.empty() || request.origin != trusted_origin) {
    return PermissionVerdict::Deny;
  }
  if (!std::all_of(request.kinds.begin(), request.kinds.end(), is_media)) {
    return PermissionVerdict::Deny;
  }
  bool all_allowed = true;
  for (PermissionKind kind : request.kinds) {
    auto known = answers_.find({request.origin, kind});
    if (known == answers_.end()) {
      all_allowed = false;
    } else if (!known->second) {
      return PermissionVerdict::Deny;
    }
  }
  return all_allowed ? PermissionVerdict::Allow : PermissionVerdict::Ask;
}

void PermissionPolicy::remember(const PermissionRequest& request, bool allow) {
  for (PermissionKind kind : request.kinds) answers_[{request.origin, kind}] = allow;
}

std::string PermissionPolicy::key_of(const PermissionRequest& request) {
  std::vector<std::string> names;
  for (PermissionKind kind : request.kinds) names.emplace_back(kind_name(kind));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string key = request.origin + "|";
  for (const auto& name : names) key += name + ",";
  return key;
}

bool PermissionPolicy::wait_for_answer(const PermissionRequest& request, PermissionSettle settle) {
  auto& queue = waiting_[key_of(request)];
  queue.push_back(std::move(settle));
  return queue.size() == 1;
}

std::vector<PermissionSettle> PermissionPolicy::answered(const PermissionRequest& request,
                                                         std::optional<bool> allow) {
  if (allow) remember(request, *allow);
  auto it = waiting_.find(key_of(request));
  if (it == waiting_.end()) return {};
  auto settles = std::move(it->second);
  waiting_.erase(it);
  return settles;
}

}  // namespace platform
