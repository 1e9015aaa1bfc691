#include "platform/gtk/web_context.hpp"

#include "platform/gtk/refused_scheme.hpp"
#include "platform/gtk/webkit_sandbox.hpp"

namespace platform::gtk {

namespace {

struct GuardSetup {
  std::string extensions_dir;
  std::string socket_path;
  std::string page_call_socket;
};

// Runs before each new web process starts.
void on_initialize_extensions(WebKitWebContext* context, gpointer data) {
  const auto* setup = from_data<GuardSetup>(data);
  webkit_web_context_set_web_extensions_directory(context, setup->extensions_dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", setup->socket_path.c_str(),
                             setup->page_call_socket.c_str()));  // takes the floating value
}

void free_setup(gpointer data, GClosure*) {
  delete from_data<GuardSetup>(data);
}

void attach_guard(WebKitWebContext* context, const NavigationGuard& guard,
                  const std::string& extensions_dir, const std::string& page_call_socket,
                  bool sandboxed) {
  // The sandbox sees only what is mounted into it: the module, and the guard's
  // directory with both sockets (read-write, or they cannot be connected to).
  if (sandboxed) {
    webkit_web_context_add_path_to_sandbox(context, extensions_dir.c_str(), TRUE);
    webkit_web_context_add_path_to_sandbox(context, guard.directory().c_str(), FALSE);
  }
  auto setup = std::make_unique<GuardSetup>(
      GuardSetup{extensions_dir, guard.socket_path(), page_call_socket});
  g_signal_connect_data(context, "initialize-web-extensions",
                        as_callback(&on_initialize_extensions), setup.release(), &free_setup,
                        static_cast<GConnectFlags>(0));
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(IpcScheme& ipc, const NavigationGuard* guard,
                                              const std::string& extensions_dir,
                                              const std::string& page_call_socket) {
  auto context = adopt_ref(webkit_web_context_new());
  // Must happen before the context starts its first web process.
  const bool sandboxed = process_sandbox_choice().enable;
  if (sandboxed) webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  ipc.register_on(context.get());
  register_refused_scheme(context.get());
  if (guard) attach_guard(context.get(), *guard, extensions_dir, page_call_socket, sandboxed);
  return context;
}

GObjectPtr<WebKitSettings> make_web_settings() {
  auto settings = adopt_ref(webkit_settings_new());
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  return settings;
}

}  // namespace platform::gtk
