#include "platform/gtk/fd_watch.hpp"

namespace platform::gtk {

unsigned add_fd_watch(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer data,
                      GMainContext* context) {
  GSource* source = g_unix_fd_source_new(fd, condition);
  g_source_set_can_recurse(source, TRUE);
  // GUnixFDSourceFunc is the signature a unix-fd source calls its callback with.
  g_source_set_callback(
      source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)), data, nullptr);
  const unsigned id = g_source_attach(source, context);
  g_source_unref(source);  // the context holds it until it is removed
  return id;
}

}  // namespace platform::gtk
