#include "platform/gtk/navigation_policy.hpp"

#include <array>
#include <cctype>
#include <string>

#include "platform/core/bridge_protocol.hpp"

namespace platform::gtk {
namespace {

std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (char c : uri.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return scheme;
}

}  // namespace

HookPoint hook_point_for(std::string_view uri) {
  // Schemes whose documents the engine produces, and which therefore reach the
  // response decision.
  static constexpr std::array<std::string_view, 5> LOADED = {"http", "https", "data", "blob",
                                                             "file"};
  const std::string scheme = scheme_of(uri);
  if (scheme == IPC_SCHEME) return HookPoint::AtResponse;
  for (auto loaded : LOADED) {
    if (scheme == loaded) return HookPoint::AtResponse;
  }
  return HookPoint::AtAction;
}

}  // namespace platform::gtk

namespace platform::gtk {

void PendingNavigations::expect(std::string uri, RequestStep step) {
  if (entries_.size() == CAPACITY) entries_.pop_front();
  entries_.emplace_back(std::move(uri), step);
}

bool PendingNavigations::take(const std::string& uri, RequestStep step) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == uri && it->second == step) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace platform::gtk

namespace platform::gtk {

std::optional<std::string> PendingNavigations::latest(RequestStep step) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->second == step) return it->first;
  }
  return std::nullopt;
}

}  // namespace platform::gtk
