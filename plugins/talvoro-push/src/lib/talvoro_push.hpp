// Native push notifications for the web app. Not available on desktop: both
// commands answer "unsupported".
#pragma once

#include <memory>
#include <string_view>

#include "platform/core/plugin.hpp"

namespace talvoro_push {

inline constexpr std::string_view NAME = "talvoro-push";

enum class PermissionState { Granted, Denied, Prompt };
struct PermissionResponse {
  PermissionState state;
};

std::string_view to_string(PermissionState state);
platform::Json to_json(const PermissionResponse& response);

std::unique_ptr<platform::Plugin> plugin();

}  // namespace talvoro_push
