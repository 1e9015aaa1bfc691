// Assembles and runs an application: plugins, managed state, one command
// handler and one setup routine.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/core/app.hpp"
#include "platform/core/backend.hpp"
#include "platform/core/plugin.hpp"

namespace platform {

// The generated context (context.hpp); a caller of run includes it.
struct Context;

// Whether the handler knows the command; when it does it answers through `reply`.
using CommandHandler =
    std::function<bool(const AppHandle& app, const Invocation& call, const Responder& reply)>;
using SetupRoutine = std::function<std::expected<void, std::string>(const AppHandle& app)>;

enum class RunOutcome {
  Finished,        // the UI loop ran and ended
  HandedToPrimary  // another copy runs; this one passed its arguments on
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_.emplace_back(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupRoutine routine);
  // The name of the page global through which pages call commands
  // (window.<name>.invoke). Must be a JavaScript identifier; without one the
  // pages get "__PLATFORM_BRIDGE__".
  Builder& bridge_name(std::string name);

  // Sets up the plugins in order, runs the setup routine on this thread and then
  // the UI loop. An error of a plugin, of the setup routine or of the backend ends
  // it and is returned, and so is a window's failure to become ready. Call on the
  // thread that is to be the UI thread (the main thread).
  std::expected<RunOutcome, std::string> run(Context context, std::shared_ptr<Backend> backend);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  CommandHandler handler_;
  SetupRoutine setup_;
  std::string bridge_name_;
};

}  // namespace platform
