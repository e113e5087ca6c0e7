#pragma once

#include <sys/types.h>

#include <optional>

namespace vindle {

// The user id of the process at the other end of a connected Unix socket (SO_PEERCRED); nothing
// when the system cannot tell, with errno set.
std::optional<uid_t> peer_uid(int fd);

}  // namespace vindle
