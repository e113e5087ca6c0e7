#include "modules/tray/icons/decode_queue.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

namespace vindle::modules::tray::icons {
namespace {

constexpr auto kBudget = std::chrono::duration_cast<DecodeQueue::Clock::duration>(
    std::chrono::duration<double, std::milli>(kShareWindow.count() * kItemShare));

// Drops the costs that have left the window at `now`.
void drop_old(
    std::deque<std::pair<DecodeQueue::Clock::time_point, DecodeQueue::Clock::duration>>& costs,
    DecodeQueue::Clock::time_point now) {
  while (!costs.empty() && costs.front().first <= now - kShareWindow) costs.pop_front();
}

}  // namespace

void DecodeQueue::put(IconRequest request) {
  const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                               [&](const IconRequest& r) { return r.key == request.key; });
  if (it == waiting_.end()) {
    waiting_.push_back(std::move(request));
    return;
  }
  *it = std::move(request);
}

void DecodeQueue::cancel(std::string_view key) {
  std::erase_if(waiting_, [&](const IconRequest& r) { return r.key == key; });
}

DecodeQueue::Clock::time_point DecodeQueue::free_at(Record& record, Clock::time_point now) {
  auto& costs = record.costs;
  drop_old(costs, now);
  Clock::duration spent{};
  for (const auto& cost : costs) spent += cost.second;
  // Over its share: free once enough of its oldest costs have left the window.
  for (const auto& [at, cost] : costs) {
    if (spent <= kBudget) break;
    spent -= cost;
    if (spent <= kBudget) return at + kShareWindow;
  }
  return now;
}

std::optional<IconRequest> DecodeQueue::take(Clock::time_point now,
                                             std::optional<Clock::time_point>* retry) {
  auto best = waiting_.end();
  // First-timers first, then the item served longest ago; the order they came breaks ties.
  std::tuple<bool, Clock::time_point> best_rank{};
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    const auto record = records_.find(it->key);
    Clock::time_point served{};
    if (record != records_.end()) {
      const Clock::time_point free = free_at(record->second, now);
      if (free > now) {
        if (retry != nullptr && (!*retry || free < **retry)) *retry = free;
        continue;
      }
      served = record->second.served;
    }
    const std::tuple<bool, Clock::time_point> rank{!it->first,
                                                   it->first ? Clock::time_point{} : served};
    if (best == waiting_.end() || rank < best_rank) {
      best = it;
      best_rank = rank;
    }
  }
  if (best == waiting_.end()) return std::nullopt;
  IconRequest request = std::move(*best);
  waiting_.erase(best);
  // Served from now: while its decode runs, the others' requests go before its next one.
  records_[request.key].served = now;
  if (retry != nullptr) retry->reset();
  return request;
}

void DecodeQueue::spent(const std::string& key, Clock::duration cost, Clock::time_point now) {
  Record& record = records_[key];
  record.costs.emplace_back(now, cost);
  record.served = now;
  // Items that cost nothing within the window and wait for nothing are forgotten, so the
  // records follow the items there are.
  for (auto it = records_.begin(); it != records_.end();) {
    auto& costs = it->second.costs;
    drop_old(costs, now);
    const bool waits = std::any_of(waiting_.begin(), waiting_.end(),
                                   [&](const IconRequest& r) { return r.key == it->first; });
    it = costs.empty() && !waits ? records_.erase(it) : std::next(it);
  }
}

}  // namespace vindle::modules::tray::icons
