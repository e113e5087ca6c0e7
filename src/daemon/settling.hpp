#pragma once

#include <chrono>
#include <optional>

namespace vindle::daemon {

// Work that events ask for in bursts (a change of monitors makes several RandR events over some
// milliseconds; a window manager moves a bar in several steps): done once, when the events have
// stopped for `quiet`, or `latest` after the first of them at the latest.
class Settling {
 public:
  using Clock = std::chrono::steady_clock;

  Settling(Clock::duration quiet, Clock::duration latest) : quiet_(quiet), latest_(latest) {}

  // An event of the burst came at `now`.
  void note(Clock::time_point now) {
    if (!burst_) burst_ = Burst{now, now};
    burst_->last = now;
  }
  bool pending() const { return burst_.has_value(); }
  // When the work is due; only while pending.
  Clock::time_point due() const { return std::min(burst_->last + quiet_, burst_->first + latest_); }
  // True when the work is due at `now`: it is then no longer pending.
  bool take(Clock::time_point now) {
    if (!burst_ || now < due()) return false;
    burst_.reset();
    return true;
  }

 private:
  struct Burst {
    Clock::time_point first;
    Clock::time_point last;
  };
  Clock::duration quiet_;
  Clock::duration latest_;
  std::optional<Burst> burst_;
};

}  // namespace vindle::daemon
