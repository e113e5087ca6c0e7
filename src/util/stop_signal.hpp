#pragma once

// A stop request that poll() can wait on, so that a thread blocked on a socket or a pipe ends as
// soon as its owner asks, without waking on a timer to look.
//
//   std::jthread thread = start_stoppable([](const StopSignal& stop) {
//     while (wait_ready(fd, POLLIN, std::nullopt, &stop) == Wait::Ready) ...
//   });
//   // Destroying `thread` asks for the stop, which wakes the wait, then joins.

#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "util/event_fd.hpp"

namespace vindle {

// When a wait gives up; nothing: never.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class StopSignal {
 public:
  // Throws Error with the system's description when no descriptor can be had.
  StopSignal() = default;

  // From now on the descriptor stays readable. Any thread, any number of times.
  void request_stop() noexcept { event_.notify(); }
  bool stop_requested() const;
  // Readable once a stop was asked for, for poll sets of one's own; never read it.
  int fd() const { return event_.fd(); }
  // Waits up to `timeout` for a stop; true when one was asked for.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  EventFd event_;  // never drained
};

// The time-out poll() takes to wait until `deadline`: -1 for none, else the milliseconds left,
// rounded up so that a wait never ends early, and 0 once it has passed.
int poll_timeout(Deadline deadline);

enum class Wait { Ready, TimedOut, Stopped };

// Waits until `fd` has one of `events` (or an error or hang-up), `deadline` passes or `stop` (when
// given) is asked for. A stop wins over readiness. A negative `fd` waits for the other two only.
// Throws Error when poll fails.
Wait wait_ready(int fd, short events, Deadline deadline, const StopSignal* stop);

// Starts `body(const StopSignal&)` on a std::jthread whose stop request (which its destructor
// makes before joining) also sets the signal, so that a body waiting on it ends promptly. Throws
// Error when no descriptor can be had, std::system_error when no thread can be started.
template <class F>
std::jthread start_stoppable(F body) {
  return std::jthread([stop = StopSignal(), body = std::move(body)](std::stop_token token) mutable {
    const std::stop_callback wake(token, [&stop] { stop.request_stop(); });
    body(std::as_const(stop));
  });
}

}  // namespace vindle
