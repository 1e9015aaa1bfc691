#include "plugins/talvoro-push/src/lib/talvoro_push.hpp"
#include "platform/core/command.hpp"

namespace talvoro_push {
namespace {

class PushPlugin final : public platform::Plugin {
 public:
  std::string name() const override { return std::string(NAME); }

  bool handle(const platform::AppHandle& app, const std::string& command,
              const platform::Invocation& /*call*/, const platform::Responder& reply) override {
    if (command != "register" && command != "permission_state") return false;
    // A task like every other push call; what the page sent is not looked at.
    if (auto spawned = app.spawn([reply] { reply.error("unsupported"); }); !spawned) {
      reply.error("unsupported");
    }
    return true;
  }
};

}  // namespace

std::string_view to_string(PermissionState state) {
  switch (state) {
    case PermissionState::Granted:
      return "granted";
    case PermissionState::Denied:
      return "denied";
    case PermissionState::Prompt:
      return "prompt";
  }
  return "prompt";
}

platform::Json to_json(const PermissionResponse& response) {
  return platform::Json{{"state", to_string(response.state)}};
}

std::unique_ptr<platform::Plugin> plugin() {
  return std::make_unique<PushPlugin>();
}

}  // namespace talvoro_push
