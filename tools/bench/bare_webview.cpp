// The yardstick of the start-up benchmark: the least a program does to show a
// page in WebKitGTK. One window, one web view, the URL from the command line;
// SIGTERM ends it. With --sandbox its web content runs in WebKit's bubblewrap
// sandbox, as the shell's does where bubblewrap works.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

// GLib's cast macros are C casts; GObject instances convert by pointer.
template <class To, class From>
To* as(From* object) {
  return reinterpret_cast<To*>(object);
}

void quit_loop(GtkWidget*, gpointer) {
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  const bool sandbox = argc == 3 && std::strcmp(argv[1], "--sandbox") == 0;
  if (argc != 2 && !sandbox) {
    std::fputs("usage: bare_webview [--sandbox] URL\n", stderr);
    return 2;
  }
  const char* url = argv[argc - 1];
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("bare_webview: cannot open the display\n", stderr);
    return 1;
  }
  // GTK owns the toplevel until it is destroyed, and the window owns the view.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(as<GtkWindow>(window), 1280, 860);
  // Before the view exists: the default context starts no web process until then.
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(as<GtkContainer>(window), view);
  g_signal_connect_data(window, "destroy", reinterpret_cast<GCallback>(&quit_loop), nullptr,
                        nullptr, static_cast<GConnectFlags>(0));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(as<WebKitWebView>(view), url);
  gtk_main();
  return 0;
}
