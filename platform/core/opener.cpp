#include "platform/core/app_core.hpp"
#include "platform/core/permissions.hpp"
#include "platform/core/plugins.hpp"

namespace platform {
namespace {

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }

  bool handle(const AppHandle& app, const std::string& command, const Invocation& call,
              const Responder& reply) override {
    if (command == "open_url") {
      open_url(app, call, reply);
      return true;
    }
    if (command == "reveal_item_in_dir") {
      reply.error("reveal_item_in_dir is not available on this platform");
      return true;
    }
    return false;
  }

 private:
  static void open_url(const AppHandle& app, const Invocation& call, const Responder& reply) {
    auto url = string_arg(call, "url");
    if (!url) {
      reply.error(url.error());
      return;
    }
    const std::string& text = *url;
    bool in_scope = false;
    for (const auto& pattern : app.context().opener_scope) {
      in_scope = in_scope || glob_match(pattern, text);
    }
    if (!in_scope) {
      reply.error("the URL is outside the opener's scope");
      return;
    }
    if (auto opened = app.open_outside(text); !opened) {
      reply.error(opened.error());
    } else {
      reply.ok(nullptr);
    }
  }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() {
  return std::make_unique<OpenerPlugin>();
}

}  // namespace platform
