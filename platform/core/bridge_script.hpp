// The page side of the command bridge and the wrapping of initialization
// scripts for engines that inject into every frame.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Defines window.<global_name>.invoke(command, args) -> Promise, which POSTs
// the JSON arguments to "<endpoint><percent-encoded command>" and reads the
// answer as bridge_protocol.hpp encodes it.
std::string bridge_script(std::string_view global_name, std::string_view endpoint);

// `script` made to do nothing outside the top-level document.
std::string top_level_only(std::string_view script);

// Whether `name` can be the bridge's global: an ASCII JavaScript identifier.
bool is_bridge_name(std::string_view name);

}  // namespace platform
