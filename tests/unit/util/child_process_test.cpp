// Children started from any thread: what they get from us and what we get back from them.

#include "util/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.hpp"
#include "support/daemon_process.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/process_group.hpp"
#include "util/stop_signal.hpp"

namespace vindle {
namespace {

using namespace std::chrono_literals;

CapturedRun shell(const std::string& script, std::size_t cap = kCaptureCap) {
  return run_capture({"sh", "-c", script}, {}, {cap, std::nullopt});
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
  EXPECT_TRUE(run.out_full);
  EXPECT_FALSE(run.err_full);
  EXPECT_EQ(run.out, "aaaaaaaaaa");
  EXPECT_EQ(run.err, "done\n");
}

// Asked to, a run that writes more than the cap on either stream is ended there with its whole
// group: what it wrote up to the cap is kept, and the stream is marked full. A stream that holds
// just the cap is not full. The commands write their PIDs to "PIDS" before they print.
TEST(ChildProcess, EndsAChildThatWritesBeyondTheCapWhenAsked) {
  struct Case {
    std::string script;
    std::string out;
    bool out_full;
    bool err_full;
  };
  const Case cases[] = {
      {"sleep 1000 & echo $$ $! > PIDS; exec yes", "y\ny\ny\ny\ny\n", true, false},
      {"sleep 1000 & echo $$ $! > PIDS; echo go; exec yes >&2", "go\n", false, true},
      {"echo $$ > PIDS; printf 0123456789", "0123456789", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    test::TempDir dir;
    const auto pids = dir.path() / "pids";
    std::string script = c.script;
    script.replace(script.find("PIDS"), 4, "'" + pids.string() + "'");
    const CapturedRun run = run_capture({"sh", "-c", script}, {}, {10, std::nullopt, true});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.out_full, c.out_full);
    EXPECT_EQ(run.err_full, c.err_full);
    const bool full = c.out_full || c.err_full;
    EXPECT_EQ(run.status.overflowed, full);
    EXPECT_EQ(run.status.succeeded(), !full);
    EXPECT_FALSE(test::pids_in(pids).empty());
    for (pid_t pid : test::pids_in(pids)) {
      EXPECT_TRUE(test::wait_until([&] { return test::process_ended(pid); })) << pid;
    }
  }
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

// The PIDs in `text`, separated by white space.
std::vector<pid_t> pids_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// A shell command writing the shell's PID and that of its last background process to `path` at
// once (a reader never sees half of it).
std::string record_pids(const std::filesystem::path& path) {
  return "echo $$ $! > '" + path.string() + ".new' && mv '" + path.string() + ".new' '" +
         path.string() + "'";
}

// A run is over when its shell exits: a background process that still holds the output pipes
// holds neither the run nor what the shell wrote. It goes on running in the shell's group, a
// group of its own led by the guard, which stays with it: the run hands the group to the owner's
// groups, and the owner ends it when it goes. A guard whose group has emptied is reaped.
TEST(ChildProcess, ARunEndsWithItsShellAndLeavesItsBackgroundToTheOwner) {
  for (const std::string script :
       {"sleep 1000 & echo $$ $! >&2; echo hi", "(sleep 1000 & echo $$ $! >&2); echo hi"}) {
    SCOPED_TRACE(script);
    ProcessGroups groups;
    // Long enough for any load; a run that waited for the pipes to close would reach it.
    const CaptureLimits limits{kCaptureCap, std::chrono::steady_clock::now() + 30s};
    const CapturedRun run = run_capture({"sh", "-c", script}, {nullptr, &groups}, limits);
    EXPECT_FALSE(run.status.timed_out);
    EXPECT_TRUE(run.status.succeeded());
    EXPECT_EQ(run.out, "hi\n");
    const auto pids = pids_of(run.err);
    ASSERT_EQ(pids.size(), 2u) << run.err;
    const pid_t background = pids[1];
    const pid_t group = test::process_group(background);
    EXPECT_FALSE(test::process_ended(background));
    EXPECT_NE(group, getpgrp());
    EXPECT_EQ(groups.kept(), std::vector<pid_t>{group});
    // The guard, our child, stays with the group.
    EXPECT_EQ(test::live_children(getpid()), std::vector<pid_t>{group});

    groups.end_all();
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(background); }));
    EXPECT_TRUE(groups.kept().empty());
    EXPECT_TRUE(test::live_children(getpid()).empty());
  }
  // The background ends by itself: the guard goes with it and is reaped by the next adoption.
  ProcessGroups groups;
  test::TempDir dir;
  const auto go = dir.path() / "go";
  const CapturedRun run = run_capture(
      {"sh", "-c", "(while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done) & echo $!"},
      {nullptr, &groups});
  ASSERT_TRUE(run.status.succeeded());
  ASSERT_EQ(groups.kept().size(), 1u);
  const pid_t guard = groups.kept().at(0);
  dir.write("go", "");
  EXPECT_TRUE(test::wait_until([&] {
    groups.adopt(test::unused_pid());
    return groups.kept().empty();
  }));
  EXPECT_TRUE(test::process_ended(guard));
  EXPECT_TRUE(test::live_children(getpid()).empty());
}

// The owner's stop ends the run's whole group at once, and a group that ignores SIGTERM after a
// short grace; the run reports the stop, never a success, and leaves no group behind.
TEST(ChildProcess, AStopEndsTheWholeGroup) {
  struct Case {
    std::string name;
    std::string prefix;
    bool capture;
  };
  const Case cases[] = {
      {"captured", "", true},
      {"inherited", "", false},
      {"captured, SIGTERM ignored", "trap '' TERM; ", true},
      {"inherited, SIGTERM ignored", "trap '' TERM; ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto pids = dir.path() / "pids";
    const std::vector<std::string> argv = {
        "sh", "-c", c.prefix + "sleep 1000 & " + record_pids(pids) + "; echo out; wait"};
    ProcessGroups groups;
    std::optional<ChildStatus> status;
    std::jthread runner = start_stoppable([&](const StopSignal& stop) {
      const ChildScope scope{&stop, &groups};
      status = c.capture ? run_capture(argv, scope).status : run_inherit(argv, scope);
    });
    ASSERT_TRUE(test::wait_until([&] { return test::pids_in(pids).size() == 2; }));
    runner.request_stop();
    runner.join();

    ASSERT_TRUE(status);
    EXPECT_TRUE(status->stopped);
    EXPECT_FALSE(status->timed_out);
    EXPECT_FALSE(status->succeeded());
    for (pid_t pid : test::pids_in(pids)) {
      EXPECT_TRUE(test::wait_until([&] { return test::process_ended(pid); })) << pid;
    }
    EXPECT_TRUE(groups.kept().empty());
  }
}

// A run still going at its deadline is ended with its group; it has failed, and what it wrote
// until then is kept.
TEST(ChildProcess, ADeadlineEndsTheWholeGroup) {
  const CaptureLimits limits{kCaptureCap, std::chrono::steady_clock::now() + 2s};
  const CapturedRun run =
      run_capture({"sh", "-c", "sleep 1000 & echo $$ $! >&2; echo started; wait"}, {}, limits);
  EXPECT_TRUE(run.status.timed_out);
  EXPECT_FALSE(run.status.stopped);
  EXPECT_FALSE(run.status.succeeded());
  EXPECT_EQ(run.out, "started\n");
  const auto pids = pids_of(run.err);
  ASSERT_EQ(pids.size(), 2u) << run.err;
  for (pid_t pid : pids) {
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(pid); })) << pid;
  }
}

// A child of the test that leads a process group of its own (in a session of its own when
// `new_session`) and waits for a signal.
test::ChildProcess group_leader(bool new_session) {
  test::ChildProcess child(test::fork_call(
      [new_session] {
        if (new_session) {
          setsid();
        } else {
          setpgid(0, 0);
        }
        pause();
        return 0;
      },
      SIGKILL));
  EXPECT_TRUE(test::wait_until([&] { return test::process_group(child.pid()) == child.pid(); }));
  return child;
}

// Kept groups are ended when their owner goes, but only groups of our own session: once the
// members of a kept group are gone, its number may name another session's group.
TEST(ProcessGroups, EndsOnlyLiveGroupsOfOurSession) {
  test::ChildProcess ours = group_leader(false);
  test::ChildProcess other = group_leader(true);
  ProcessGroups groups;
  groups.adopt(ours.pid());
  groups.adopt(other.pid());
  groups.adopt(test::unused_pid());  // no such group: not kept
  EXPECT_EQ(groups.kept(), (std::vector<pid_t>{ours.pid(), other.pid()}));

  groups.end_all();
  EXPECT_EQ(ours.wait(10s), 128 + SIGTERM);
  EXPECT_FALSE(test::process_ended(other.pid()));
  EXPECT_TRUE(groups.kept().empty());
}

TEST(ProcessGroups, ForgetsGroupsThatEmptied) {
  test::ChildProcess first = group_leader(false);
  test::ChildProcess second = group_leader(false);
  ProcessGroups groups;
  groups.adopt(first.pid());
  first.stop();
  groups.adopt(second.pid());
  EXPECT_EQ(groups.kept(), std::vector<pid_t>{second.pid()});
  second.stop();
  groups.end_all();  // nothing left to end
  EXPECT_TRUE(groups.kept().empty());
}

}  // namespace
}  // namespace vindle
