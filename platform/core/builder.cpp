#include "platform/core/builder.hpp"

#include "platform/core/app_inner.hpp"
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
  auto inner = std::make_shared<AppInner>();
  inner->self = inner;
  inner->context = std::move(context);
  inner->backend = std::move(backend);
  inner->handler = std::move(handler_);
  if (bridge_name_.empty()) bridge_name_ = "__PLATFORM_BRIDGE__";
  if (!is_bridge_name(bridge_name_)) {
    return std::unexpected("the bridge name `" + bridge_name_ + "` is not a JavaScript identifier");
  }
  inner->bridge_name = bridge_name_;
  for (auto& [type, value] : states_) inner->states.emplace(type, std::move(value));
  inner->plugins = core_facility_plugins();
  for (auto& plugin : plugins_) inner->plugins.push_back(std::move(plugin));
  AppHandle app(inner);
  // Backend::run makes the calling thread the UI thread.
  inner->ui_thread = std::this_thread::get_id();

  auto result = inner->backend->run([&]() -> std::expected<void, std::string> {
    for (auto& plugin : inner->plugins) {
      if (auto ok = plugin->setup(app); !ok) {
        return std::unexpected("plugin " + plugin->name() + ": " + ok.error());
      }
      if (inner->handed_to_primary) {
        inner->backend->quit();
        return {};
      }
    }
    return setup_ ? setup_(app) : std::expected<void, std::string>{};
  });

  // Let running command bodies finish before the windows and states go.
  inner->tasks.shutdown();
  inner->parsers.shutdown();
  decltype(inner->windows) windows;
  {
    std::lock_guard lock(inner->windows_mutex);
    windows.swap(inner->windows);
  }
  windows.clear();
  inner->events.clear();
  if (!result) return std::unexpected(result.error());
  {
    std::lock_guard lock(inner->failure_mutex);
    if (inner->run_failure) return std::unexpected(*inner->run_failure);
  }
  return inner->handed_to_primary ? RunOutcome::HandedToPrimary : RunOutcome::Finished;
}

}  // namespace platform
