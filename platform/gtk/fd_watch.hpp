// A GLib watch on a descriptor that costs one pass of its loop per event.
//
// g_unix_fd_add's source may not recurse, so GLib blocks it around each
// dispatch: it takes the descriptor out of the context's poll set before the
// callback and puts it back after. Each of the two changes signals the
// context's wake-up descriptor, and the loop then makes a whole pass of its
// own (poll, read the wake-up, check every source) for nothing. For a socket
// that carries a page call 25 times a second that doubled the UI thread's
// passes. These watches allow recursion instead, so GLib leaves the poll set
// alone.
//
// Only for callbacks that run no nested main loop, or that are safe to enter
// again from one: a recursing dispatch calls the callback again while the outer
// call still runs.
#pragma once

#include <glib-unix.h>

namespace platform::gtk {

// Like g_unix_fd_add_full at G_PRIORITY_DEFAULT, on `context` (nullptr: the
// default context). Returns the source's id, for g_source_remove on that
// context's thread or g_main_context_find_source_by_id.
unsigned add_fd_watch(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer data,
                      GMainContext* context = nullptr);

}  // namespace platform::gtk
