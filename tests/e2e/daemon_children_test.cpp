// What the real daemon starts (script runs, click commands, ssh fetches) and what it leaves
// behind: nothing after a reload or after its end, and a script or a fetch asked for by name runs
// at once.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "daemon_helpers.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"
#include "support/vindlectl.hpp"

namespace vindle::test {
namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A shell command that starts a background sleep, appends its own PID and the sleep's to `pids`,
// and waits: a command that never ends, with a child of its own.
std::string hang(const std::filesystem::path& pids) {
  return "sleep 1000 & echo $$ $! >> " + quoted(pids) + "; wait";
}

// A directory of records that the commands of the daemon write their PIDs to, and a stand-in for
// ssh first on the daemon's PATH. The fake ssh appends its PID to "ssh", then answers with the
// file "reply" when there is one, else never ends.
class Records {
 public:
  Records() {
    const auto ssh =
        dir_.write("bin/ssh", "#!/bin/sh\necho $$ >> " + quoted(path("ssh")) + "\n[ -e " +
                                  quoted(path("reply")) + " ] && exec cat " +
                                  quoted(path("reply")) + "\nexec sleep 1000\n");
    std::filesystem::permissions(ssh, std::filesystem::perms::owner_all);
  }

  std::filesystem::path path(const std::string& name) const { return dir_.path() / name; }
  std::vector<pid_t> pids(const std::string& name) const { return pids_in(path(name)); }
  void write(const std::string& name, const std::string& text) const { dir_.write(name, text); }
  // The daemon's environment: the fake ssh comes first.
  EnvChanges env() const {
    const char* path = std::getenv("PATH");
    return {{"PATH", (dir_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}};
  }

  // Waits until every PID of every record has ended.
  ::testing::AssertionResult all_ended(const std::vector<std::string>& names) const {
    for (const auto& name : names) {
      for (pid_t pid : pids(name)) {
        if (!wait_until([&] { return process_ended(pid); })) {
          return ::testing::AssertionFailure() << "process " << pid << " of " << name << " runs";
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  TempDir dir_;
};

// A script "hung" that never ends, a remote status whose ssh never answers, a script "bg" that
// leaves a process in the background and shows "hi", and a script "clicky" in the centre whose
// left click starts a command that never ends.
std::string busy_bar(const Records& r) {
  return lua_bar(fmt::format(
      R"(fonts = {{ "DejaVu Sans Mono:size=10" }}, modules_left = {{ "hung", "status", "bg" }}, )"
      R"(modules_center = {{ "clicky" }}, modules_right = {{}}, modules = {{ script = {{ )"
      R"(hung = {{ exec = [[{}]], interval = 0 }}, )"
      R"(bg = {{ exec = [[(sleep 1000 & echo $! >> {}); echo hi]], interval = 3600 }}, )"
      R"(clicky = {{ exec = "echo click-me", interval = 3600, click_left = [[{}]] }} }} }})",
      hang(r.path("hung")), quoted(r.path("bg")), hang(r.path("clicks"))));
}

// Reloads while a script run and an ssh fetch hang: each reload ends the old module's children
// with everything they started and releases their threads and pipes, so the daemon holds as many
// threads, descriptors and children after several reloads as after the first start.
TEST(DaemonChildren, ReloadsDuringHungChildrenLeaveNothingBehind) {
  // Four reloads each end two process groups with a grace period: a loaded machine needs time.
  constexpr auto kSlowMachine = std::chrono::seconds(30);
  XvfbServer x;
  Records r;
  DaemonProcess d(x.display());
  d.write_lua(busy_bar(r));
  d.start({"-v", "daemon"}, r.env());
  ASSERT_TRUE(wait_until(
      [&] {
        return r.pids("hung").size() == 2 && r.pids("ssh").size() == 1 && r.pids("bg").size() == 1;
      },
      kSlowMachine))
      << d.dump();
  // The runs of "bg" and "clicky" have ended once both texts are shown.
  ASSERT_TRUE(d.wait_for_line("Drew bar with 3 blocks")) << d.dump();
  const std::size_t threads = thread_count(d.pid());
  const std::size_t descriptors = descriptor_count(d.pid());

  constexpr std::size_t kReloads = 4;
  for (std::size_t i = 1; i <= kReloads; ++i) {
    d.send_signal(SIGHUP);
    ASSERT_TRUE(wait_until(
        [&] {
          return r.pids("hung").size() == 2 * (i + 1) && r.pids("ssh").size() == i + 1 &&
                 r.pids("bg").size() == i + 1;
        },
        kSlowMachine))
        << d.dump();
  }
  ASSERT_TRUE(d.wait_for_count("Configuration reloaded successfully", kReloads)) << d.dump();

  EXPECT_TRUE(wait_until([&] { return thread_count(d.pid()) == threads; }, kSlowMachine))
      << thread_count(d.pid()) << " threads, " << threads << " before";
  EXPECT_TRUE(wait_until([&] { return descriptor_count(d.pid()) == descriptors; }, kSlowMachine))
      << descriptor_count(d.pid()) << " descriptors, " << descriptors << " before";
  // Only the last modules' children run: the guards of the run's shell, of ssh and of what "bg"
  // left in the background, each heading the group of its command.
  std::vector<pid_t> expected = {process_group(r.pids("hung")[2 * kReloads]),
                                 process_group(r.pids("ssh")[kReloads]),
                                 process_group(r.pids("bg")[kReloads])};
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(wait_until([&] { return live_children(d.pid()) == expected; }, kSlowMachine));
  const auto hung = r.pids("hung");
  const auto ssh = r.pids("ssh");
  const auto bg = r.pids("bg");
  for (std::size_t i = 0; i < kReloads; ++i) {
    for (pid_t pid : {hung[2 * i], hung[2 * i + 1], ssh[i], bg[i]}) {
      EXPECT_TRUE(wait_until([&] { return process_ended(pid); }, kSlowMachine)) << pid;
    }
  }
  for (pid_t pid : {hung[2 * kReloads], hung[2 * kReloads + 1], ssh[kReloads], bg[kReloads]}) {
    EXPECT_FALSE(process_ended(pid)) << pid;
  }
  EXPECT_TRUE(d.running());
}

// However the daemon ends in order, nothing it started outlives it: script runs, click commands,
// ssh fetches, and what they started in the background.
TEST(DaemonChildren, NothingOutlivesTheDaemon) {
  struct Case {
    std::string name;
    std::function<void(DaemonProcess&)> stop;
  };
  const std::vector<Case> cases = {
      {"quit", [](DaemonProcess& d) { EXPECT_EQ(d.request(R"({"command":"quit"})"), kOk); }},
      {"SIGTERM", [](DaemonProcess& d) { d.send_signal(SIGTERM); }},
  };
  XvfbServer x;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Records r;
    DaemonProcess d(x.display());
    d.write_lua(busy_bar(r));
    d.start({"-v", "daemon"}, r.env());
    ASSERT_TRUE(d.wait_for_line("Drew bar with 3 blocks")) << d.dump();
    ASSERT_NO_FATAL_FAILURE(click(x, 960, 12, 1));
    ASSERT_TRUE(wait_until([&] {
      return r.pids("hung").size() == 2 && r.pids("ssh").size() == 1 && r.pids("bg").size() == 1 &&
             r.pids("clicks").size() == 2;
    })) << d.dump();

    c.stop(d);
    ASSERT_EQ(d.wait_exit(), 0) << d.dump();
    EXPECT_TRUE(r.all_ended({"hung", "ssh", "bg", "clicks"}));
  }
}

// The command line of `pid`, its arguments joined with blanks; empty once it is gone.
std::string command_line(pid_t pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  std::replace(text.begin(), text.end(), '\0', ' ');
  if (!text.empty()) text.pop_back();
  return text;
}

// A daemon killed outright, as SIGKILL, the OOM killer or a crash end it, cleans nothing up: the
// guards of its commands end their groups. Nothing of theirs is left: no command still running,
// nothing a command started in the background, whether the command still runs or has ended.
// The processes are found by a variable of the daemon's environment, which they all inherit.
TEST(DaemonChildren, AKilledDaemonLeavesNothingBehind) {
  XvfbServer x;
  const TempDir marked;
  const std::string mark = "VINDLE_TEST_MARK=" + marked.str();
  const auto ours = [&] { return processes_with_env(mark); };
  DaemonProcess d(x.display());
  d.write_lua(
      lua_bar(R"(fonts = { "DejaVu Sans Mono:size=10" }, modules_left = { "long", "bg", "left" }, )"
              R"(modules_center = {}, modules_right = {}, modules = { script = { )"
              R"(long = { exec = "sleep 1403; echo long", interval = 1 }, )"
              R"(bg = { exec = "sleep 1402 & sleep 1404; echo bg", interval = 1 }, )"
              R"(left = { exec = "sleep 1405 & echo left", interval = 1 } } })"));
  d.start({"-v", "daemon"}, {{"VINDLE_TEST_MARK", marked.str()}});
  // "left" has drawn its text: its run is over, its sleep goes on.
  ASSERT_TRUE(d.wait_for_line("Drew bar with 1 blocks")) << d.dump();
  ASSERT_TRUE(wait_until([&] {
    std::vector<std::string> sleeps;
    for (pid_t pid : ours()) {
      if (const auto line = command_line(pid); line.starts_with("sleep ")) sleeps.push_back(line);
    }
    for (const std::string seconds : {"1402", "1403", "1404", "1405"}) {
      if (std::find(sleeps.begin(), sleeps.end(), "sleep " + seconds) == sleeps.end()) {
        return false;
      }
    }
    return true;
  })) << d.dump();

  d.send_signal(SIGKILL);
  ASSERT_EQ(d.wait_exit(), 128 + SIGKILL);
  // Milliseconds where nothing else runs; the deadline leaves room for a loaded machine.
  EXPECT_TRUE(wait_until([&] { return ours().empty(); })) << [&] {
    std::string left;
    for (pid_t pid : ours()) left += fmt::format("\n{}: {}", pid, command_line(pid));
    return left;
  }();
  // What a failed check left would sleep on for twenty minutes.
  for (pid_t pid : ours()) ::kill(pid, SIGKILL);
}

// `vindlectl update` starts a script run and a remote fetch at once, although their interval
// (an hour) has not passed; the automatic runs keep to the interval.
TEST(DaemonChildren, UpdateByNameRunsAtOnce) {
  XvfbServer x;
  Records r;
  r.write("reply", "0.50 0.40 0.30\n800 200\n900 600 300 67%\n");
  DaemonProcess d(x.display());
  d.write_toml(fmt::format(
      "fonts = [\"DejaVu Sans Mono:size=10\"]\n"
      "modules_left = [\"script:x\", \"status\"]\nmodules_center = []\nmodules_right = []\n"
      "[modules.status]\nhost = \"far\"\ninterval = 3600\n"
      "[modules.script.x]\nexec = \"echo run >> {0}; wc -l < {0}\"\ninterval = 3600\n",
      quoted(r.path("runs"))));
  d.start({"-v", "daemon"}, r.env());
  ASSERT_TRUE(wait_until([&] {
    return r.pids("ssh").size() == 1 && read_file(r.path("runs")) == "run\n";
  })) << d.dump();

  for (const std::string module : {"script:x", "status"}) {
    const RunResult result = run_vindlectl({"update", module}, d.runtime_dir().string());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "OK\n");
    EXPECT_TRUE(
        d.wait_for_line(fmt::format(" INFO IPC: update module '{}' command received", module)))
        << d.dump();
  }
  EXPECT_TRUE(wait_until([&] {
    return read_file(r.path("runs")) == "run\nrun\n" && r.pids("ssh").size() == 2;
  })) << d.dump();
  EXPECT_TRUE(d.running());
}

}  // namespace
}  // namespace vindle::test
