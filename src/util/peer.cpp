/*
 * Asks the kernel who is at the other end of a socket; peer_uid keeps only the user id.
 */
#include "util/peer.hpp"

namespace vindle {

std::optional<ucred> peer_credentials(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer;
}

std::optional<uid_t> peer_uid(int fd) {
  const auto peer = peer_credentials(fd);
  if (!peer) return std::nullopt;
  return peer->uid;
}

}  // namespace vindle
