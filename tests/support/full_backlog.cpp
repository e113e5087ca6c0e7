/*
 * The constructor connects to its own listener until the kernel refuses one more, and keeps those
 * connections open so that they go on holding their places in the queue. No thread is needed, as
 * nothing is ever accepted.
 */
#include "support/full_backlog.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vindle::test {
namespace {

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

}  // namespace

FullBacklogListener::FullBacklogListener(const std::filesystem::path& path)
    : path_(path), listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const sockaddr_un address = address_of(path);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (::bind(listener_.get(), raw, sizeof address) != 0 || ::listen(listener_.get(), 0) != 0) {
    return;
  }
  // A backlog of 0 still takes a connection or so; a hundred is far beyond any kernel's count.
  while (queued_.size() < 100) {
    // Non-blocking, so a full queue shows as EAGAIN; a blocking connect would wait here for room
    // that never comes.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), raw, sizeof address) != 0) {
      // Another error ends the filling too, but leaves full() false.
      full_ = errno == EAGAIN;
      return;
    }
    queued_.push_back(std::move(fd));
  }
}

FullBacklogListener::~FullBacklogListener() {
  queued_.clear();
  listener_.reset();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace vindle::test
