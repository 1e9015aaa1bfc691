#include "platform/gtk/web_context.hpp"

#include "platform/gtk/webkit_sandbox.hpp"

namespace platform::gtk {

GObjectPtr<WebKitWebContext> make_web_context(IpcScheme& ipc) {
  auto context = adopt_ref(webkit_web_context_new());
  // Must happen before the context starts its first web process.
  if (process_sandbox_choice().enable) webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  ipc.register_on(context.get());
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
