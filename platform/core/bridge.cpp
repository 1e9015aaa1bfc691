// Routing of page calls: the grant check comes first, before any handler.
#include "platform/core/app_core.hpp"
#include "platform/core/permissions.hpp"
#include "url/url.hpp"

namespace platform {
namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

}  // namespace

Plugin* AppCore::find_plugin(std::string_view name) const {
  for (const auto& plugin : plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

void AppCore::dispatch(Invocation call, Responder reply) {
  if (!call_permitted(context.grants, call)) {
    reply.error(command_not_allowed(call));
    return;
  }
  AppHandle app = handle();
  std::string_view name = call.command;
  if (name.starts_with(PLUGIN_PREFIX)) {
    auto bar = name.find('|');
    if (bar == std::string_view::npos) {
      reply.error(command_not_found(name));
      return;
    }
    Plugin* plugin = find_plugin(name.substr(PLUGIN_PREFIX.size(), bar - PLUGIN_PREFIX.size()));
    if (!plugin || !plugin->handle(app, std::string(name.substr(bar + 1)), call, reply)) {
      reply.error(command_not_found(name));
    }
    return;
  }
  if (!handler || !handler(app, call, reply)) reply.error(command_not_found(name));
}

void AppCore::open_new_window_target(const std::string& label, const NewWindowRequest& request) {
  NewWindowHook hook;
  {
    MutexLock lock(windows_mutex);
    if (auto it = windows.find(label); it != windows.end()) hook = it->second.new_window;
  }
  if (hook) return hook(request);  // outside the lock: it may look up windows
  // Whether a gesture started it does not matter: nothing opens inside, and
  // what opens outside is what a cancelled link would open.
  auto parsed = talvoro::url::parse(request.url);
  if (!parsed) return;
  auto scheme = parsed->scheme();
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    (void)backend->open_outside(parsed->href());
  }
}

}  // namespace platform
