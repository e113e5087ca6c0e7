#include "util/event_fd.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/error.hpp"

namespace vindle {

EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_) throw Error(os_error_text(errno));
}

void EventFd::notify(int fd) noexcept {
  const int saved_errno = errno;
  const std::uint64_t one = 1;
  // Fails only when the counter is about to overflow, which leaves it readable anyway.
  [[maybe_unused]] const ssize_t n = retry_eintr([&] { return ::write(fd, &one, sizeof one); });
  errno = saved_errno;
}

void EventFd::drain() const noexcept {
  // One read takes the whole counter; a counter already at 0 gives EAGAIN.
  std::uint64_t count;
  [[maybe_unused]] const ssize_t n =
      retry_eintr([&] { return ::read(fd_.get(), &count, sizeof count); });
}

}  // namespace vindle
