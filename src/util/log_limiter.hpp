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

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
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

// Keeps lines whose text a peer can make us repeat (a registration refused again and again) to
// one per text in a while; lines of other texts pass. One owner, one thread:
//
//   log::TextLimiter limit;
//   if (limit.allow(text)) spdlog::warn("{}", text);
class TextLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // The same text is allowed once every `interval`; the last `kept` texts are remembered.
  explicit TextLimiter(Clock::duration interval = std::chrono::minutes(1), std::size_t kept = 64)
      : interval_(interval), kept_(kept) {}

  // Whether `text` may be logged now. True for a text not allowed within the interval before.
  bool allow(const std::string& text, Clock::time_point now = Clock::now()) {
    if (const auto it = last_.find(text); it != last_.end()) {
      if (now - it->second < interval_) return false;
      it->second = now;
      return true;
    }
    if (last_.size() >= kept_) {
      last_.erase(std::min_element(last_.begin(), last_.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      }));
    }
    last_.emplace(text, now);
    return true;
  }

 private:
  Clock::duration interval_;
  std::size_t kept_;
  std::map<std::string, Clock::time_point> last_;  // when each text was last allowed
};

}  // namespace vindle::log
