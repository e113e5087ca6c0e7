// The multi-producer channel: order, closing, disconnection and its pollable eventfd.

#include "util/channel.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <vector>

namespace vindle {
namespace {

// A zero timeout makes poll return at once with the current state. POLLIN is tested as well
// because poll also counts a descriptor that has only an error or hang-up.
bool readable(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN);
}

TEST(Channel, ManyProducersKeepEachOnesOrder) {
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t, sender = tx] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(sender.send({t, i}));
    });
  }
  // With all producers finished before the first read, an empty result from try_recv means the
  // queue is drained, not that a value is still on its way.
  for (auto& p : producers) p.join();
  std::vector<int> next(kThreads, 0);
  int total = 0;
  while (auto v = rx.try_recv()) {
    // Threads may interleave freely; only the numbers from one thread must come as 0, 1, 2 and so
    // on.
    ASSERT_EQ(v->second, next[v->first]++);
    ++total;
  }
  EXPECT_EQ(total, kThreads * kEach);
}

TEST(Channel, EventFdReadableExactlyWhileSomethingIsToSee) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(readable(rx.fd()));
  tx.send(1);
  tx.send(2);
  EXPECT_TRUE(readable(rx.fd()));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(readable(rx.fd()));
  EXPECT_EQ(rx.try_recv(), 2);
  // Taking the last value clears the descriptor by itself, with no extra try_recv that finds
  // nothing.
  EXPECT_FALSE(readable(rx.fd()));
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_FALSE(rx.is_disconnected());

  // The last sending end gone: readable for good, so a poll loop notices.
  {
    auto copy = tx;
    { auto dropped = std::move(tx); }
    // The remaining copy keeps the channel connected, and nothing is queued yet.
    EXPECT_FALSE(readable(rx.fd()));
    copy.send(3);
  }
  EXPECT_TRUE(readable(rx.fd()));
  EXPECT_FALSE(rx.is_disconnected());  // a value is still queued
  EXPECT_EQ(rx.try_recv(), 3);
  EXPECT_TRUE(rx.is_disconnected());
  // Draining the queue cleared the descriptor earlier; after disconnection it must stay readable.
  EXPECT_TRUE(readable(rx.fd()));
}

TEST(Channel, ClosedReceiverRefusesSendsButKeepsWhatWasQueued) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("before"));
  EXPECT_FALSE(tx.is_closed());
  EXPECT_FALSE(readable(tx.closed_fd()));
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_TRUE(readable(tx.closed_fd()));
  rx.close();  // closing again changes nothing
  EXPECT_TRUE(readable(tx.closed_fd()));
  EXPECT_FALSE(tx.send("after"));
  // Closing stops new values only: "before" can still be taken, and the refused "after" never
  // shows up.
  EXPECT_EQ(rx.try_recv(), "before");
  EXPECT_EQ(rx.try_recv(), std::nullopt);

  auto [tx2, rx2] = make_channel<int>();
  { auto gone = std::move(rx2); }
  // Destroying the receiver closes the channel just as close() does.
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_TRUE(readable(tx2.closed_fd()));
  EXPECT_FALSE(tx2.send(1));
}

}  // namespace
}  // namespace vindle
