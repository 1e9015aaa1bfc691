// The platform's built-in plugins.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/plugin.hpp"

namespace platform {

inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

// Only one copy runs per identifier. A later copy hands its arguments and working
// directory to the first and ends; the first announces a lone deep-link argument
// as DEEP_LINK_EVENT (when deep links are registered), then calls `callback`.
using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback);

// Opens links with the operating system; its page command is limited to the
// context's opener scope.
std::unique_ptr<Plugin> opener_plugin();

// Deep links of the schemes declared in the configuration: the start link and,
// through DEEP_LINK_EVENT, later ones.
std::unique_ptr<Plugin> deep_link_plugin();

// The command sets of the core facilities (app, event, window), which every
// application has; the Builder registers them itself.
std::vector<std::unique_ptr<Plugin>> core_facility_plugins();

}  // namespace platform
