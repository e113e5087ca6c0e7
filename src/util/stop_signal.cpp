/*
 * Turns deadlines and stop requests into poll() calls. wait_ready polls the caller's descriptor
 * beside the stop descriptor and works out the time left anew on each pass; wait_for is that wait
 * with no descriptor of its own.
 */
#include "util/stop_signal.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "util/error.hpp"

namespace vindle {

int poll_timeout(Deadline deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // With 0.3 ms left this gives 1, not 0, which wait_ready would take as expired.
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // A deadline weeks away is woken up for early and waited for again.
  return static_cast<int>(std::min<decltype(millis)>(millis, std::numeric_limits<int>::max()));
}

bool StopSignal::stop_requested() const {
  pollfd fd{event_.fd(), POLLIN, 0};
  return retry_eintr([&] { return ::poll(&fd, 1, 0); }) > 0;
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) const {
  return wait_ready(-1, 0, std::chrono::steady_clock::now() + timeout, this) == Wait::Stopped;
}

Wait wait_ready(int fd, short events, Deadline deadline, const StopSignal* stop) {
  // poll() skips negative descriptors and leaves their revents 0.
  pollfd fds[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
  for (;;) {
    const int timeout = poll_timeout(deadline);
    // Once the deadline has passed, `fd` is not looked at, even if it is ready.
    if (timeout == 0) return stop && stop->stop_requested() ? Wait::Stopped : Wait::TimedOut;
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
