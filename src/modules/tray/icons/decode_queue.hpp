#pragma once

// The order in which the icon decoder takes its requests: at most one waiting per item, taken
// fairly between the items rather than in the order they came.
//
//   DecodeQueue queue;
//   queue.put(request);                       // replaces the item's request still waiting
//   auto next = queue.take(now);              // the request to prepare now, if any may go
//   queue.spent(key, cpu_time, now);          // what preparing it cost
//
// - A request of an item that shows no icon of its own yet goes first, in the order they came.
// - Then the item served least recently: an item that asks all the time waits behind every
//   other item's newest request.
// - An item whose decodes cost more than kItemShare of kShareWindow within the last
//   kShareWindow waits (keeping the icon it shows) until its older costs have left the window;
//   `take` then says when to look again.
//
// Plain data, no lock and no clock of its own: its owner holds the lock and tells the time.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/tray/icons/icon_data.hpp"

namespace vindle::modules::tray::icons {

// The worker's time one item may take, as a share of the window it is measured over.
inline constexpr double kItemShare = 0.25;
inline constexpr std::chrono::milliseconds kShareWindow{4000};

// What to prepare for one item.
struct IconRequest {
  std::string key;           // the item's, handed back with its icon
  std::uint64_t ticket = 0;  // likewise: tells the answer to this request from older ones
  std::shared_ptr<const IconData> source;  // a Name or a Pixmap
  std::uint32_t size = 0;                  // the slot's
  bool first = false;                      // the item shows no icon of its own yet
};

class DecodeQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void put(IconRequest request);
  // Forgets the waiting request of `key`.
  void cancel(std::string_view key);
  bool empty() const { return waiting_.empty(); }

  // The request that goes next at `now`, its item served from then on; nothing when none waits
  // or every item that waits is over its share, in which case `retry` is set to when the first
  // of them may go.
  std::optional<IconRequest> take(Clock::time_point now,
                                  std::optional<Clock::time_point>* retry = nullptr);
  // Preparing a request of `key` took `cost` of the worker's time, ending at `now`.
  void spent(const std::string& key, Clock::duration cost, Clock::time_point now);

 private:
  struct Record {
    std::deque<std::pair<Clock::time_point, Clock::duration>> costs;  // oldest first
    Clock::time_point served{};
  };
  // When the item may go again: now when it is within its share.
  Clock::time_point free_at(Record& record, Clock::time_point now);

  std::vector<IconRequest> waiting_;  // one per key, in the order they came
  std::map<std::string, Record, std::less<>> records_;
};

}  // namespace vindle::modules::tray::icons
