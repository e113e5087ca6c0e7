#pragma once

#include <chrono>
#include <cstdint>

#include "util/fd.hpp"

namespace vindle::daemon {

// A periodic timer on the monotonic clock with a fixed schedule: the first tick is due at once,
// and ticks that fell due while the loop was busy are handed out one per call to take(), back to
// back, until the schedule has caught up. None is skipped.
class Ticker {
 public:
  explicit Ticker(std::chrono::nanoseconds period);

  int fd() const { return timer_.get(); }
  // Moves the expirations the timer has counted into the pending ticks, without waiting.
  void absorb();
  bool ready() const { return pending_ > 0; }
  // Consumes one pending tick; false when none is pending.
  bool take();

 private:
  UniqueFd timer_;
  std::uint64_t pending_ = 0;
};

// Chooses the branch that wins a pass of the main loop: the first ready one in cyclic order from
// `start`. Returns -1 when none is ready.
template <std::size_t N>
int choose_branch(const bool (&ready)[N], std::size_t start) {
  for (std::size_t k = 0; k < N; ++k) {
    const std::size_t i = (start + k) % N;
    if (ready[i]) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vindle::daemon
