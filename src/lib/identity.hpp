// The build identity check: the generated context must carry the identity that
// the embedded configuration text (and so this build variant) declares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.hpp"

namespace talvoro {

// The only deep-link scheme this build accepts; the sign-in callback uses it too.
inline constexpr std::string_view CALLBACK_SCHEME = "talvoro";

// nullopt when the identity matches, else the complete start-up abort message.
std::optional<std::string> check_build_identity(std::string_view generated_identifier,
                                                const platform::Json& generated_plugins,
                                                std::string_view embedded_config,
                                                std::string_view config_file_name);

// ["a", "b"]: each scheme quoted, quotes, backslashes and control characters escaped.
std::string format_scheme_list(const std::vector<std::string>& schemes);

}  // namespace talvoro
