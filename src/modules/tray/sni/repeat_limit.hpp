#pragma once

// Warnings a peer can make us repeat (a registration refused again and again) are logged once in
// a while, not once per call:
//
//   RepeatLimit limit;
//   if (limit.allow(text)) spdlog::warn("{}", text);
//
// One owner, one thread.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace vindle::modules::tray::sni {

class RepeatLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // The same text is allowed once every `interval`; the last `kept` texts are remembered.
  explicit RepeatLimit(Clock::duration interval = std::chrono::minutes(1), std::size_t kept = 64)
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

}  // namespace vindle::modules::tray::sni
