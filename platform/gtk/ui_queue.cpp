#include "platform/gtk/ui_queue.hpp"

#include <glib.h>

namespace platform::gtk {
namespace {

void release_weak(gpointer data) {
  delete static_cast<std::weak_ptr<UiQueue>*>(data);
}

gboolean run_pending(gpointer data) {
  if (auto queue = static_cast<std::weak_ptr<UiQueue>*>(data)->lock()) queue->run_pending();
  return G_SOURCE_REMOVE;
}

}  // namespace

UiQueue::Wake glib_wake(std::weak_ptr<UiQueue> queue) {
  return [queue = std::move(queue)] {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_pending, new std::weak_ptr<UiQueue>(queue),
                    &release_weak);
    return true;
  };
}

}  // namespace platform::gtk
