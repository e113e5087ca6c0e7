// The threads of one owner and the children they start: all of it ends when the owner goes.

#include "util/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"
#include "util/child_process.hpp"

namespace vindle {
namespace {

// A shell command writing `what` (for example "$$") to `path` at once.
std::string record(const std::string& what, const std::filesystem::path& path) {
  return "echo " + what + " > '" + path.string() + ".new' && mv '" + path.string() + ".new' '" +
         path.string() + "'";
}

// Destroying Workers ends the children its threads still wait for and the background processes
// that earlier children left, and joins every thread before it returns.
TEST(Workers, DestructionEndsEverythingStartedAndJoinsTheThreads) {
  test::TempDir dir;
  const auto hung = dir.path() / "hung";
  const auto background = dir.path() / "background";
  const std::size_t threads_before = test::thread_ids().size();
  {
    Workers workers;
    workers.start([&](const ChildScope& scope) {
      run_capture({"sh", "-c", "sleep 1000 & " + record("$$ $!", hung) + "; wait"}, scope);
    });
    workers.start([&](const ChildScope& scope) {
      run_inherit({"sh", "-c", "sleep 1000 & " + record("$!", background)}, scope);
    });
    workers.start([](const ChildScope&) { throw std::runtime_error("a failing body"); });
    ASSERT_TRUE(test::wait_until([&] {
      return test::pids_in(hung).size() == 2 && test::pids_in(background).size() == 1 &&
             workers.running() == 1;
    }));
    EXPECT_FALSE(test::process_ended(test::pids_in(background)[0]));
  }
  EXPECT_EQ(test::thread_ids().size(), threads_before);
  std::vector<pid_t> started = test::pids_in(hung);
  started.push_back(test::pids_in(background)[0]);
  for (pid_t pid : started) {
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(pid); })) << pid;
  }
}

TEST(Workers, RunningCountsTheThreadsThatHaveNotEnded) {
  Workers idle;
  EXPECT_EQ(idle.running(), 0u);

  Workers workers;
  auto runs = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 5; ++i) {
    workers.start([runs](const ChildScope&) { ++*runs; });
    ASSERT_TRUE(test::wait_until([&] { return *runs == i + 1 && workers.running() == 0; }));
  }
}

}  // namespace
}  // namespace vindle
