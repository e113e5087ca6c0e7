#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace vindle {

// The process id, user id and group id of the process at the other end of a connected Unix
// socket (SO_PEERCRED: for a client, the server as it was when it listened); nothing when the
// system cannot tell, with errno set.
std::optional<ucred> peer_credentials(int fd);

// The user id of peer_credentials.
std::optional<uid_t> peer_uid(int fd);

}  // namespace vindle
