#include "util/stop_signal.hpp"

#include <poll.h>

#include <cerrno>

#include "util/error.hpp"

namespace vindle {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up so that a wait never ends early; 0 once it has
// passed.
int millis_left(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

bool StopSignal::stop_requested() const {
  pollfd fd{event_.fd(), POLLIN, 0};
  return retry_eintr([&] { return ::poll(&fd, 1, 0); }) > 0;
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) const {
  return wait_ready(-1, 0, Clock::now() + timeout, this) == Wait::Stopped;
}

Wait wait_ready(int fd, short events, Deadline deadline, const StopSignal* stop) {
  pollfd fds[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (deadline) {
      timeout = millis_left(*deadline);
      if (timeout == 0) return stop && stop->stop_requested() ? Wait::Stopped : Wait::TimedOut;
    }
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw Error(os_error_text(errno));
    }
    if (fds[1].revents != 0) return Wait::Stopped;
    if (fds[0].revents != 0) return Wait::Ready;
  }
}

}  // namespace vindle
