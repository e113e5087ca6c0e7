// The thread that runs the D-Bus context: order of posted work, results and errors of `run`,
// an orderly stop that still releases what was queued, and the bounded wait for an answer.

#include "modules/tray/sni/dbus_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vindle::modules::tray::sni {
namespace {

TEST(DbusThread, RunsPostedWorkInOrderOnItsOwnThread) {
  DbusThread thread;
  std::vector<int> order;
  std::thread::id worker;
  for (int i = 0; i < 100; ++i) {
    thread.post([&order, i] { order.push_back(i); });
  }
  thread.run([&] { worker = std::this_thread::get_id(); });
  EXPECT_NE(worker, std::this_thread::get_id());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(DbusThread, ItsContextIsTheThreadDefaultThere) {
  DbusThread thread;
  EXPECT_EQ(thread.run([] { return g_main_context_get_thread_default(); }), thread.context());
  EXPECT_NE(g_main_context_get_thread_default(), thread.context());
}

TEST(DbusThread, RunHandsBackResultsAndErrors) {
  DbusThread thread;
  EXPECT_EQ(thread.run([] { return 42; }), 42);
  EXPECT_THROW(thread.run([]() -> int { throw Error("refused"); }), Error);
}

TEST(DbusThread, StopJoinsAndReleasesWhatWasStillQueued) {
  auto token = std::make_shared<int>(0);
  {
    DbusThread thread;
    thread.post([token] {});
    thread.stop();
    EXPECT_FALSE(thread.running());
    EXPECT_THROW(thread.run([] { return 0; }), Error);
    // Posted after the end: never run, but released with the context.
    thread.post([token] {});
  }
  EXPECT_EQ(token.use_count(), 1);
}

TEST(DbusAnswer, AnAnswerTooLateIsDroppedWhereItIsGiven) {
  DbusAnswer<std::shared_ptr<int>> answer;
  EXPECT_EQ(answer.wait(std::chrono::milliseconds(0)), std::nullopt);
  auto token = std::make_shared<int>(0);
  EXPECT_FALSE(answer.set(token));
  EXPECT_EQ(token.use_count(), 1);
  // Work that had not begun learns that nobody waits for it any more.
  EXPECT_FALSE(answer.begin());
}

TEST(DbusAnswer, WorkThatHasBegunIsWaitedForPastTheTimeOut) {
  DbusAnswer<int> answer;
  ASSERT_TRUE(answer.begin());
  std::thread worker([answer] { answer.set(42); });
  EXPECT_EQ(answer.wait(std::chrono::milliseconds(0)), 42);
  worker.join();
}

TEST(DbusAnswer, AFailureIsRethrownToTheWaiter) {
  DbusThread thread;
  DbusAnswer<int> answer;
  thread.post([answer] { answer.fail(std::make_exception_ptr(Error("refused"))); });
  EXPECT_THROW(answer.wait(std::chrono::seconds(5)), Error);
  EXPECT_FALSE(answer.set(1));
}

}  // namespace
}  // namespace vindle::modules::tray::sni
