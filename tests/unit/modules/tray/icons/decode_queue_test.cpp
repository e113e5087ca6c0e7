// The order of the icon decoder's requests: fair between the items, an item that shows nothing
// yet first, and an item over its share of the worker's time held back until its share is free.

#include "modules/tray/icons/decode_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vindle::modules::tray::icons {
namespace {

using namespace std::chrono_literals;
using Clock = DecodeQueue::Clock;

IconRequest request(const std::string& key, std::uint64_t ticket, bool first = false) {
  return IconRequest{key, ticket,
                     std::make_shared<const IconData>(IconData::from_sni("x", std::nullopt)), 18,
                     first};
}

// The keys and tickets `queue` gives at `now`, until it gives none.
std::vector<std::string> drain(DecodeQueue& queue, Clock::time_point now) {
  std::vector<std::string> order;
  while (auto next = queue.take(now)) order.push_back(next->key + std::to_string(next->ticket));
  return order;
}

TEST(DecodeQueue, TakesItemsFairlyNotInTheOrderTheirRequestsCame) {
  const Clock::time_point t0 = Clock::now();
  struct Case {
    std::string name;
    // Items served before, in this order, each costing 10 ms.
    std::vector<std::string> served;
    std::vector<IconRequest> requests;  // in the order they come
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"never served: in the order they came",
       {},
       {request("a", 1), request("b", 2)},
       {"a1", "b2"}},
      {"one request an item: the newest replaces the one waiting",
       {},
       {request("a", 1), request("b", 2), request("a", 3)},
       {"a3", "b2"}},
      {"the item served last waits behind the others' newest requests",
       {"b", "a"},
       {request("a", 1), request("b", 2), request("c", 3)},
       {"c3", "b2", "a1"}},
      {"an item that shows nothing yet goes first",
       {"a"},
       {request("b", 1), request("c", 2), request("a", 3, true), request("d", 4, true)},
       {"a3", "d4", "b1", "c2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeQueue queue;
    auto at = t0;
    for (const auto& key : c.served) queue.spent(key, 10ms, at += 1ms);
    for (const auto& r : c.requests) queue.put(r);
    EXPECT_EQ(drain(queue, at), c.expected);
    EXPECT_TRUE(queue.empty());
  }
}

TEST(DecodeQueue, AnItemOverItsShareWaitsUntilItsCostsLeaveTheWindow) {
  const Clock::time_point t0 = Clock::now();
  const auto share = std::chrono::duration_cast<Clock::duration>(kShareWindow * kItemShare);
  DecodeQueue queue;
  // Two decodes of "heavy" use its whole share and a bit more, the first at t0.
  queue.spent("heavy", share / 2, t0);
  queue.spent("heavy", share / 2 + 1ms, t0 + 100ms);
  queue.put(request("heavy", 1));
  queue.put(request("light", 2));

  std::optional<Clock::time_point> retry;
  auto next = queue.take(t0 + 200ms, &retry);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->key, "light");
  // Only the heavy item waits: nothing goes, and the queue says when to look again: once its
  // first cost has left the window.
  EXPECT_FALSE(queue.take(t0 + 200ms, &retry));
  ASSERT_TRUE(retry);
  EXPECT_EQ(*retry, t0 + kShareWindow);
  EXPECT_FALSE(queue.empty());
  EXPECT_FALSE(queue.take(t0 + kShareWindow - 1ms));
  next = queue.take(t0 + kShareWindow);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->key, "heavy");

  // Cancelled, a request waits no more; an item within its share goes at once.
  queue.put(request("light", 3));
  queue.cancel("light");
  EXPECT_TRUE(queue.empty());
  queue.spent("cheap", share / 4, t0);
  queue.put(request("cheap", 4));
  EXPECT_TRUE(queue.take(t0 + 1ms));
}

}  // namespace
}  // namespace vindle::modules::tray::icons
