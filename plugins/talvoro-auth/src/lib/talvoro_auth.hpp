// The sign-in plugin: takes its name among the plugins and has no commands.
#pragma once

#include <memory>
#include <string_view>

#include "platform/core/plugin.hpp"

namespace talvoro_auth {

inline constexpr std::string_view NAME = "talvoro-auth";

std::unique_ptr<platform::Plugin> plugin();

}  // namespace talvoro_auth
