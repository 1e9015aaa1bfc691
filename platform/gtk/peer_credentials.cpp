#include "platform/gtk/peer_credentials.hpp"

#include <sys/socket.h>

namespace platform::gtk {

bool peer_runs_as(int fd, uid_t uid) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
    return false;
  }
  return peer.uid == uid;
}

}  // namespace platform::gtk
