#include "platform/core/builder.hpp"

#include "platform/core/app_core.hpp"
#include "platform/core/bridge_script.hpp"
#include "platform/core/plugins.hpp"

namespace platform {

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::bridge_name(std::string name) {
  bridge_name_ = std::move(name);
  return *this;
}

Builder& Builder::setup(SetupRoutine routine) {
  setup_ = std::move(routine);
  return *this;
}

std::expected<RunOutcome, std::string> Builder::run(Context context,
                                                    std::shared_ptr<Backend> backend) {
  auto core = std::make_shared<AppCore>();
  core->self = core;
  core->context = std::move(context);
  core->backend = std::move(backend);
  core->handler = std::move(handler_);
  if (bridge_name_.empty()) bridge_name_ = "__PLATFORM_BRIDGE__";
  if (!is_bridge_name(bridge_name_)) {
    return std::unexpected("the bridge name `" + bridge_name_ + "` is not a JavaScript identifier");
  }
  core->bridge_name = bridge_name_;
  for (auto& [type, value] : states_) core->states.emplace(type, std::move(value));
  core->plugins = core_facility_plugins();
  for (auto& plugin : plugins_) core->plugins.push_back(std::move(plugin));
  AppHandle app(core);

  auto setup = [&]() -> std::expected<void, std::string> {
    // Weak: the backend holds the watcher until its loop closes.
    core->backend->watch_network([weak = std::weak_ptr<AppCore>(core)](bool available) {
      if (auto alive = weak.lock()) {
        alive->events.emit(std::string(NETWORK_CHANGED_EVENT),
                           Json::object({{"available", available}}));
      }
    });
    for (auto& plugin : core->plugins) {
      if (auto ok = plugin->setup(app); !ok) {
        return std::unexpected("plugin " + plugin->name() + ": " + ok.error());
      }
      if (core->handed_to_primary) {
        core->backend->quit();
        return {};
      }
    }
    return setup_ ? setup_(app) : std::expected<void, std::string>{};
  };
  // On the UI thread, after the loop's last task: command bodies still running
  // finish (a post of theirs now fails at once, so none waits for the UI
  // thread), then the windows go while the engine is still there.
  auto before_end = [&] {
    core->parsers.shutdown();  // a parsed call may still hand its body to a task
    core->tasks.shutdown();
    core->close_windows();
    core->events.clear();
  };
  auto result = core->backend->run(setup, before_end);

  if (!result) return std::unexpected(result.error());
  {
    MutexLock lock(core->failure_mutex);
    if (core->run_failure) return std::unexpected(*core->run_failure);
  }
  return core->handed_to_primary ? RunOutcome::HandedToPrimary : RunOutcome::Finished;
}

}  // namespace platform
