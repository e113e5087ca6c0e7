// Jobs run off the main thread one at a time, paced by an interval, told to stop when their
// runner goes; and the slot they hand results back through.

#include "util/job_runner.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/wait.hpp"
#include "util/event_fd.hpp"
#include "util/slot.hpp"

namespace vindle {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// What the test's jobs share with it: how often they started, and a gate that holds them until
// the test opens it (or their runner asks them to stop).
struct Gate {
  std::atomic<int> starts = 0;
  std::atomic<int> stopped = 0;
  EventFd open;
};

JobRunner::Job gated_job(const std::shared_ptr<Gate>& gate) {
  return [gate](const ChildScope& scope) {
    ++gate->starts;
    if (wait_ready(gate->open.fd(), POLLIN, std::nullopt, scope.stop) == Wait::Stopped) {
      ++gate->stopped;
    }
  };
}

TEST(JobRunner, OneJobAtATime) {
  auto gate = std::make_shared<Gate>();
  JobRunner runner(gated_job(gate), "could not start");
  EXPECT_FALSE(runner.running());
  runner.start();
  runner.start();
  EXPECT_TRUE(runner.running());
  ASSERT_TRUE(test::wait_until([&] { return gate->starts == 1; }));
  runner.start();
  EXPECT_EQ(gate->starts, 1);

  gate->open.notify();
  ASSERT_TRUE(test::wait_until([&] { return !runner.running(); }));
  gate->open.drain();
  runner.start();  // the next one may start now
  ASSERT_TRUE(test::wait_until([&] { return gate->starts == 2; }));
  gate->open.notify();
  ASSERT_TRUE(test::wait_until([&] { return !runner.running(); }));
  EXPECT_EQ(gate->stopped, 0);
}

TEST(JobRunner, AtMostOneStartPerIntervalAndNeverWhileRunning) {
  auto gate = std::make_shared<Gate>();
  gate->open.notify();  // every job ends at once
  TimePoint now{};
  JobRunner runner(gated_job(gate), "could not start", [&] { return now; });
  const auto finished = [&] { return test::wait_until([&] { return !runner.running(); }); };

  runner.start_if_due(10s);  // the first start is always due
  ASSERT_TRUE(finished());
  now += 9s;
  runner.start_if_due(10s);
  ASSERT_TRUE(finished());
  EXPECT_EQ(gate->starts, 1);
  now += 1s;
  runner.start_if_due(10s);  // measured from the previous start
  ASSERT_TRUE(finished());
  EXPECT_EQ(gate->starts, 2);
  runner.start();  // a start asked for at once ignores the interval...
  ASSERT_TRUE(finished());
  EXPECT_EQ(gate->starts, 3);
  now += 9s;
  runner.start_if_due(10s);  // ...but counts as a start
  ASSERT_TRUE(finished());
  EXPECT_EQ(gate->starts, 3);
}

// A job that runs late is reported once, when it first reaches the limit; the next job that
// is as late is reported again.
TEST(JobRunner, ALateJobIsOverdueOnce) {
  auto gate = std::make_shared<Gate>();
  TimePoint now{};
  JobRunner runner(gated_job(gate), "could not start", [&] { return now; });
  EXPECT_FALSE(runner.newly_overdue(0s));  // nothing runs

  runner.start();
  ASSERT_TRUE(test::wait_until([&] { return gate->starts == 1; }));
  now += 29s;
  EXPECT_FALSE(runner.newly_overdue(30s));
  now += 1s;
  EXPECT_TRUE(runner.newly_overdue(30s));
  now += 100s;
  EXPECT_FALSE(runner.newly_overdue(30s));

  gate->open.notify();
  ASSERT_TRUE(test::wait_until([&] { return !runner.running(); }));
  EXPECT_FALSE(runner.newly_overdue(0s));  // over: nothing is late
  gate->open.drain();
  runner.start();
  ASSERT_TRUE(test::wait_until([&] { return gate->starts == 2; }));
  EXPECT_FALSE(runner.newly_overdue(30s));
  now += 30s;
  EXPECT_TRUE(runner.newly_overdue(30s));
  gate->open.notify();
}

// The runner's end waits for the job it told to stop.
TEST(JobRunner, ARunningJobIsToldToStopWhenItsRunnerGoes) {
  auto gate = std::make_shared<Gate>();
  {
    JobRunner runner(gated_job(gate), "could not start");
    runner.start();
    ASSERT_TRUE(test::wait_until([&] { return gate->starts == 1; }));
  }
  EXPECT_EQ(gate->stopped, 1);
}

TEST(JobRunner, AJobThatThrowsEndsItsRun) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  JobRunner runner(
      [calls](const ChildScope&) {
        ++*calls;
        throw std::runtime_error("failed");
      },
      "could not start");
  runner.start();
  ASSERT_TRUE(test::wait_until([&] { return *calls == 1 && !runner.running(); }));
  runner.start();
  ASSERT_TRUE(test::wait_until([&] { return *calls == 2 && !runner.running(); }));
}

TEST(Slot, SetGetTakeAndWith) {
  Slot<std::string> slot("first");
  EXPECT_EQ(slot.get(), "first");
  slot.set("second");
  EXPECT_EQ(slot.with([](std::string& value) { return value.size(); }), 6u);
  slot.with([](std::string& value) { value += "!"; });
  EXPECT_EQ(slot.take(), "second!");
  EXPECT_EQ(slot.get(), "");  // taking leaves a default value
  const Slot<int> fixed(7);
  EXPECT_EQ(fixed.with([](const int& value) { return value * 2; }), 14);
}

}  // namespace
}  // namespace vindle
