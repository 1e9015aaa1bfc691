// The generated context: the build configuration compiled into the program.
//
// tools/gen_context.py writes a source file defining `make_generated_context`
// from the configuration file, its capabilities and the default window icon.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/image.hpp"
#include "platform/core/json.hpp"

namespace platform {

// Pages the platform serves itself (never a remote origin) use this scheme.
inline constexpr std::string_view LOCAL_SCHEME = "local";

// One resolved permission: `command` may be called from windows whose label
// matches `window` (a glob), by local content when `local`, and by remote pages
// whose URL matches one of `remote` (patterns, see permissions.hpp).
struct Grant {
  std::string command;
  std::string window;
  bool local = false;
  std::vector<std::string> remote;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  JsonBox plugins;  // the configuration's "plugins" object
  std::vector<Grant> grants;
  std::vector<std::string> opener_scope;  // URL globs the link opener's command accepts
  Image default_window_icon;
};

// Schemes declared for deep links on desktop: plugins."deep-link".desktop.schemes,
// non-string elements skipped; empty when any level is missing.
std::vector<std::string> deep_link_schemes(const Json& plugins);

}  // namespace platform

// Defined by the generated source of each build variant.
namespace generated {
std::expected<platform::Context, std::string> make_generated_context();
// The configuration file's complete text and its file name.
extern const std::string_view EMBEDDED_CONFIG;
extern const std::string_view CONFIG_FILE_NAME;
}  // namespace generated
