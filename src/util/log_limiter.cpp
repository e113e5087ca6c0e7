/*
 * Decides from timestamps and counters whether a line passes.
 */
#include "util/log_limiter.hpp"

namespace vindle::log {

std::optional<std::size_t> Limiter::admit(Clock::time_point now) {
  if (last_seen_ && now - *last_seen_ >= interval_) written_ = 0;  // after a quiet interval
  // Held-back lines count as seen too, so a steady flood does not refill the burst.
  last_seen_ = now;
  if (written_ < burst_ || now - last_written_ >= interval_) {
    ++written_;
    last_written_ = now;
    return std::exchange(held_back_, 0);
  }
  ++held_back_;
  return std::nullopt;
}

}  // namespace vindle::log
