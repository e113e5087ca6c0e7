// The eventfd wake-up and the stop signal built on it: what a wait returns, and threads that end
// when their owner lets them go.

#include "util/stop_signal.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>

#include "support/wait.hpp"
#include "util/event_fd.hpp"

namespace vindle {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool readable(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, 0) == 1;
}

TEST(EventFd, ReadableFromNotifyUntilDrained) {
  const EventFd event;
  EXPECT_FALSE(readable(event.fd()));
  event.notify();
  event.notify();
  EXPECT_TRUE(readable(event.fd()));
  event.drain();  // one drain takes every notify
  EXPECT_FALSE(readable(event.fd()));
  EventFd::notify(event.fd());
  EXPECT_TRUE(readable(event.fd()));
}

TEST(StopSignal, WaitsEndByReadinessDeadlineOrStop) {
  StopSignal stop;
  const EventFd ready;
  const EventFd idle;
  EXPECT_FALSE(stop.stop_requested());

  ready.notify();
  EXPECT_EQ(wait_ready(ready.fd(), POLLIN, std::nullopt, &stop), Wait::Ready);
  EXPECT_EQ(wait_ready(ready.fd(), POLLIN, std::nullopt, nullptr), Wait::Ready);

  const auto start = Clock::now();
  EXPECT_EQ(wait_ready(idle.fd(), POLLIN, start + 30ms, &stop), Wait::TimedOut);
  EXPECT_GE(Clock::now() - start, 30ms);  // never early
  EXPECT_EQ(wait_ready(idle.fd(), POLLIN, start, nullptr), Wait::TimedOut);
  EXPECT_FALSE(stop.wait_for(1ms));

  stop.request_stop();
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_TRUE(stop.stop_requested());  // it stays
  EXPECT_TRUE(stop.wait_for(0ms));
  EXPECT_EQ(wait_ready(idle.fd(), POLLIN, std::nullopt, &stop), Wait::Stopped);
  // A stop wins over readiness, also at a deadline already passed.
  EXPECT_EQ(wait_ready(ready.fd(), POLLIN, std::nullopt, &stop), Wait::Stopped);
  EXPECT_EQ(wait_ready(idle.fd(), POLLIN, start, &stop), Wait::Stopped);
}

TEST(StopSignal, AStoppableThreadEndsWhenItsOwnerLetsItGo) {
  const EventFd never;
  std::atomic<bool> waiting = false;
  std::atomic<int> outcome = -1;
  {
    std::jthread thread = start_stoppable([&](const StopSignal& stop) {
      waiting = true;
      outcome = static_cast<int>(wait_ready(never.fd(), POLLIN, std::nullopt, &stop));
    });
    ASSERT_TRUE(test::wait_until([&] { return waiting.load(); }));
  }  // asks for the stop and joins
  EXPECT_EQ(outcome, static_cast<int>(Wait::Stopped));

  // A stop asked for before the body runs is seen by it too.
  outcome = -1;
  std::jthread early = start_stoppable([&](const StopSignal& stop) {
    outcome = static_cast<int>(wait_ready(never.fd(), POLLIN, std::nullopt, &stop));
  });
  early.request_stop();
  early.join();
  EXPECT_EQ(outcome, static_cast<int>(Wait::Stopped));
}

}  // namespace
}  // namespace vindle
