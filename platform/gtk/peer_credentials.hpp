// Who is at the other end of a connected Unix socket.
#pragma once

#include <sys/types.h>

namespace platform::gtk {

// Whether the process at the other end of a connected Unix socket runs as `uid`.
bool peer_runs_as(int fd, uid_t uid);

}  // namespace platform::gtk
