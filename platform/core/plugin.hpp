#pragma once

#include <expected>
#include <string>

#include "platform/core/app.hpp"
#include "platform/core/command_fwd.hpp"

namespace platform {

// A plugin takes a name among the plugins, is set up before the setup routine,
// and answers the page's "plugin:NAME|command" calls.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual std::expected<void, std::string> setup(const AppHandle& /*app*/) { return {}; }
  // Whether the plugin knows `command` (the part after "|"); when it does, it
  // answers through `reply`.
  virtual bool handle(const AppHandle& /*app*/, const std::string& /*command*/,
                      const Invocation& /*call*/, const Responder& /*reply*/) {
    return false;
  }
};

}  // namespace platform
