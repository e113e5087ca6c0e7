/*
 * Turns a kernel timer's expiration count into ticks taken singly: absorb() adds to pending_,
 * take() subtracts.
 */
#include "daemon/ticker.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include "util/error.hpp"

namespace vindle::daemon {

Ticker::Ticker(std::chrono::nanoseconds period)
    : timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (!timer_) throw os_error("Failed to create ticker", errno);
  itimerspec schedule{};
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(period);
  schedule.it_interval.tv_sec = secs.count();
  // The part below one second: a period of 1.5 s gives 1 and 500000000.
  schedule.it_interval.tv_nsec = (period - secs).count();
  // A zero here would disarm the timer.
  schedule.it_value.tv_nsec = 1;  // due at once
  if (::timerfd_settime(timer_.get(), 0, &schedule, nullptr) != 0) {
    throw os_error("Failed to start ticker", errno);
  }
}

void Ticker::absorb() {
  std::uint64_t expirations = 0;
  // With no expiration the non-blocking read fails and pending_ stays unchanged.
  if (retry_eintr([&] { return ::read(timer_.get(), &expirations, sizeof expirations); }) ==
      static_cast<ssize_t>(sizeof expirations)) {
    pending_ += expirations;
  }
}

bool Ticker::take() {
  if (pending_ == 0) return false;
  --pending_;
  return true;
}

}  // namespace vindle::daemon
