#pragma once

// How long the subscription waits before it connects again: a window manager that hangs up at
// once (or speaks garbage) must not be reconnected to thousands of times a second, and one that
// restarts should be found again quickly.

#include <algorithm>
#include <chrono>

namespace vindle::modules::i3 {

class Backoff {
 public:
  using Duration = std::chrono::milliseconds;

  static constexpr Duration kFirst{100};
  static constexpr Duration kLongest{5000};

  constexpr Backoff() = default;
  constexpr Backoff(Duration first, Duration longest) : first_(first), longest_(longest) {}

  // The wait before the next attempt; each wait doubles the one after it, up to the longest.
  constexpr Duration next() {
    const Duration wait = next_;
    next_ = std::min(next_ * 2, longest_);
    return wait;
  }
  // After a connection that lasted: the next failure is retried soon again.
  constexpr void reset() { next_ = first_; }
  // Whether a connection that stayed up for `up` lasted: it outlived the longest wait.
  constexpr bool lasted(Duration up) const { return up >= longest_; }

 private:
  Duration first_ = kFirst;
  Duration longest_ = kLongest;
  Duration next_ = first_;
};

}  // namespace vindle::modules::i3
