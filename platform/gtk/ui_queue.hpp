// The GLib wake-up of the core's UI queue.
#pragma once

#include <memory>

#include "platform/core/ui_queue.hpp"

namespace platform::gtk {

// Wakes the default main context's loop for `queue`: an idle source that runs
// the queue's pending tasks. A source still attached when the queue has gone
// finds it gone and does nothing. Idle sources run in nested loops too (a
// modal dialog), so posted tasks are not held up by one.
UiQueue::Wake glib_wake(std::weak_ptr<UiQueue> queue);

}  // namespace platform::gtk
