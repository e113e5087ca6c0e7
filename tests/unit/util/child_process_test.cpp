// Children started from any thread: what they get from us and what we get back from them.

#include "util/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace vindle {
namespace {

CapturedRun shell(const std::string& script, std::size_t cap = kCaptureCap) {
  return run_capture({"sh", "-c", script}, cap);
}

TEST(ChildProcess, CapturesBothStreamsAndTheStatus) {
  struct Case {
    std::string script;
    std::string out;
    std::string err;
    bool succeeded;
    int exit_status;  // -1: killed by a signal
  };
  const Case cases[] = {
      {"printf 'a\\nb'; printf e >&2", "a\nb", "e", true, 0},
      {"echo out; echo err >&2; exit 3", "out\n", "err\n", false, 3},
      {"kill -TERM $$", "", "", false, -1},
      // More than a pipe holds on both streams at once: neither side waits on the other.
      {"head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero", std::string(200000, '\0'),
       std::string(300000, '\0'), true, 0},
  };
  for (const auto& c : cases) {
    const CapturedRun run = shell(c.script);
    EXPECT_FALSE(run.status.start_error) << c.script;
    EXPECT_EQ(run.out, c.out) << c.script;
    EXPECT_EQ(run.err, c.err) << c.script;
    EXPECT_EQ(run.status.succeeded(), c.succeeded) << c.script;
    if (c.exit_status < 0) {
      EXPECT_TRUE(WIFSIGNALED(run.status.wait_status)) << c.script;
    } else {
      EXPECT_EQ(WEXITSTATUS(run.status.wait_status), c.exit_status) << c.script;
    }
  }
}

TEST(ChildProcess, KeepsOnlyTheCapButReadsToTheEnd) {
  // The child writes far more than the cap and than a pipe holds; it still ends normally.
  const CapturedRun run = shell("head -c 1000000 /dev/zero | tr '\\0' a; echo done >&2", 10);
  EXPECT_TRUE(run.status.succeeded());
  EXPECT_EQ(run.out, "aaaaaaaaaa");
  EXPECT_EQ(run.err, "done\n");
}

TEST(ChildProcess, AProgramThatCannotStartIsAStartError) {
  const CapturedRun run = run_capture({"vindle-no-such-program-here"});
  ASSERT_TRUE(run.status.start_error);
  EXPECT_EQ(*run.status.start_error, ENOENT);
  EXPECT_FALSE(run.status.succeeded());
  EXPECT_EQ(run_inherit({"vindle-no-such-program-here"}).start_error, ENOENT);
  EXPECT_EQ(run_capture({}).status.start_error, EINVAL);
}

// The child starts clean whatever this process did: SIGPIPE and SIGHUP ignored, SIGTERM blocked
// in the calling thread, a descriptor left open across exec.
TEST(ChildProcess, ChildrenGetDefaultSignalsAndOnlyTheStandardDescriptors) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_pipe {};
  struct sigaction previous_hup {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous_pipe), 0);
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous_hup), 0);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t previous_mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous_mask), 0);
  const int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);

  const CapturedRun status =
      run_capture({"awk", "/^Sig(Blk|Ign)/ { print $2 }", "/proc/self/status"});
  const CapturedRun input = run_capture({"readlink", "/proc/self/fd/0"});
  // ls itself opens one descriptor, the lowest free one.
  const CapturedRun fds = run_capture({"ls", "/proc/self/fd"});
  const CapturedRun pipe = shell("yes | head -n 1");
  const ChildStatus inherit = run_inherit({"sh", "-c", "yes | head -n 1 >/dev/null"});

  close(leaked);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  sigaction(SIGHUP, &previous_hup, nullptr);
  sigaction(SIGPIPE, &previous_pipe, nullptr);

  // `yes | head` ends only when yes dies of SIGPIPE.
  EXPECT_EQ(pipe.out, "y\n");
  EXPECT_TRUE(pipe.status.succeeded()) << pipe.err;
  EXPECT_TRUE(inherit.succeeded());
  std::istringstream lines(status.out);
  std::string blocked, ignored;
  std::getline(lines, blocked);
  std::getline(lines, ignored);
  EXPECT_EQ(blocked, "0000000000000000");
  // glibc's spawn leaves its two internal signals (32 and 33, which no program can use)
  // ignored; every other signal is at its default.
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & ~0x180000000ull, 0u) << ignored;
  EXPECT_EQ(input.out, "/dev/null\n");
  EXPECT_EQ(fds.out, "0\n1\n2\n3\n");
}

TEST(ChildProcess, RunInheritWaitsForTheChild) {
  test::TempDir dir;
  const auto marker = dir.path() / "marker";
  const ChildStatus status = run_inherit({"sh", "-c", "touch '" + marker.string() + "'; exit 4"});
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(status.succeeded());
  EXPECT_EQ(WEXITSTATUS(status.wait_status), 4);
}

}  // namespace
}  // namespace vindle
