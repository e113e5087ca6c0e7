#include "util/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/child.hpp"
#include "support/daemon_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vindle {
namespace {

using namespace std::chrono_literals;

void* volatile lost = nullptr;

// Leaves blocks that nothing points to any more.
[[gnu::noinline]] void lose_memory() {
  for (int i = 0; i < 16; ++i) lost = std::malloc(4096);
  lost = nullptr;
}

// The daemon ends with exit_now, whose _Exit skips the leak check a sanitized process makes at
// exit: it runs the check itself, and a leak ends the process with a failing status and a report
// on standard error.
TEST(ExitNow, ChecksForLeaksInABuildWithLeakSanitizer) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "an ordinary build has no leak check";
#endif
  test::TempDir dir;
  const auto err_path = dir.path() / "err";
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  test::ChildProcess child(test::fork_call(
      [err]() -> int {
        dup2(err, STDERR_FILENO);
        lose_memory();
        exit_now(0);
      },
      SIGKILL));
  close(err);
  const auto status = child.wait(30s);
  const auto report = test::read_file(err_path).value_or("");
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0) << report;
  EXPECT_TRUE(test::has_sanitizer_report(report)) << report;
  EXPECT_NE(report.find("LeakSanitizer"), std::string::npos) << report;
}

}  // namespace
}  // namespace vindle
