#pragma once

// Keeps one kind of log line that a peer can repeat at will (a client sending thousands of bad
// requests) from flooding the log: the first few lines pass, then at most one per interval,
// carrying the number of lines held back since the last one written. After a quiet interval the
// first few pass again.
//
//   log::Limiter refused_;                                   // one per kind of line
//   log::limited(refused_, spdlog::level::warn, "Refused dock request for window {}", w);
//
// No timer: a count held back is written with the next line of its kind that passes.

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

namespace vindle::log {

class Limiter {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kBurst = 5;
  static constexpr Clock::duration kInterval = std::chrono::seconds(10);

  Limiter() = default;
  Limiter(std::size_t burst, Clock::duration interval) : burst_(burst), interval_(interval) {}

  // One more line of this kind at `now`: the number of lines held back before it when it may be
  // written, nothing when it is held back too.
  std::optional<std::size_t> admit(Clock::time_point now = Clock::now());

 private:
  std::size_t burst_ = kBurst;
  Clock::duration interval_ = kInterval;
  // Lines written since the last quiet interval.
  std::size_t written_ = 0;
  std::size_t held_back_ = 0;
  std::optional<Clock::time_point> last_seen_;
  Clock::time_point last_written_{};
};

// Writes the line at `level` when `limiter` lets it through, followed by the count of the lines
// it held back before it, if any. Nothing is formatted for a line held back.
template <typename... Args>
void limited(Limiter& limiter, spdlog::level::level_enum level, fmt::format_string<Args...> format,
             Args&&... args) {
  const auto held_back = limiter.admit();
  if (!held_back) return;
  if (*held_back == 0) {
    spdlog::log(level, format, std::forward<Args>(args)...);
  } else {
    spdlog::log(level, "{} ({} similar lines suppressed)",
                fmt::format(format, std::forward<Args>(args)...), *held_back);
  }
}

}  // namespace vindle::log
