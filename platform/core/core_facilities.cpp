// Command sets every application has: app identity, events, its own window.
// The grants decide who may call them; the shell grants them to no page it shows.
#include "platform/core/app_core.hpp"
#include "platform/core/plugins.hpp"

namespace platform {
namespace {

class AppFacility final : public Plugin {
 public:
  std::string name() const override { return "app"; }
  bool handle(const AppHandle& app, const std::string& command, const Invocation&,
              const Responder& reply) override {
    const Context& context = app.context();
    if (command == "version") return reply.ok(context.version), true;
    if (command == "name") return reply.ok(context.product_name), true;
    if (command == "identifier") return reply.ok(context.identifier), true;
    return false;
  }
};

class EventFacility final : public Plugin {
 public:
  std::string name() const override { return "event"; }
  bool handle(const AppHandle& app, const std::string& command, const Invocation& call,
              const Responder& reply) override {
    if (command != "emit") return false;
    auto event = string_arg(call, "event");
    if (!event) {
      reply.error(event.error());
      return true;
    }
    auto payload = call.args.find("payload");
    app.emit(*event, payload == call.args.end() ? Json() : *payload);
    reply.ok(nullptr);
    return true;
  }
};

class WindowFacility final : public Plugin {
 public:
  std::string name() const override { return "window"; }
  bool handle(const AppHandle& app, const std::string& command, const Invocation& call,
              const Responder& reply) override {
    auto window = app.get_window(call.window_label);
    if (command == "set_focus") {
      if (window) (void)window->focus();
      reply.ok(nullptr);
      return true;
    }
    if (command == "set_title") {
      auto title = string_arg(call, "title");
      if (!title) {
        reply.error(title.error());
      } else {
        if (window) (void)window->set_title(*title);
        reply.ok(nullptr);
      }
      return true;
    }
    return false;
  }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> core_facility_plugins() {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<AppFacility>());
  plugins.push_back(std::make_unique<EventFacility>());
  plugins.push_back(std::make_unique<WindowFacility>());
  return plugins;
}

}  // namespace platform
