#include "modules/status.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/types.hpp"
#include "render/color.hpp"
#include "support/proc_info.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/child_process.hpp"
#include "util/log.hpp"

namespace vindle::modules {
namespace {

using render::Color;
using std::chrono::seconds;
using std::chrono::steady_clock;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stand-in for ssh: records its arguments (one per line) and counts its runs, then acts as the
// file "mode" says: "reply" prints the file "reply"; "fail" complains on standard error and exits
// 255 like an ssh that cannot log in; "hang" writes its PID and never answers; "local" runs the
// remote command with sh here, as sshd would on the remote host.
class FakeSsh {
 public:
  FakeSsh() {
    const std::string d = dir_.str();
    program_ = dir_.write("ssh",
                          "#!/bin/sh\n"
                          "d='" +
                              d +
                              "'\n"
                              "printf '%s\\n' \"$@\" > \"$d/argv\"\n"
                              "echo run >> \"$d/runs\"\n"
                              "case \"$(cat \"$d/mode\")\" in\n"
                              "  reply) cat \"$d/reply\" ;;\n"
                              "  fail) echo 'Permission denied (publickey).' >&2; exit 255 ;;\n"
                              "  hang) echo $$ > \"$d/pid.new\"; mv \"$d/pid.new\" \"$d/pid\";"
                              " exec sleep 600 ;;\n"
                              "  local) for last; do :; done; exec sh -c \"$last\" ;;\n"
                              "esac\n");
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    set("reply", "");
  }
  // Stops a hung run by its PID, also when the test failed.
  ~FakeSsh() { kill_hung(); }
  FakeSsh(const FakeSsh&) = delete;
  FakeSsh& operator=(const FakeSsh&) = delete;

  std::string program() const { return program_.string(); }
  const test::TempDir& dir() const { return dir_; }
  void set(const std::string& mode, const std::string& reply) const {
    dir_.write("reply", reply);
    dir_.write("mode", mode);
  }
  // The arguments of the last run.
  std::vector<std::string> argv() const {
    std::vector<std::string> args;
    std::istringstream lines(read_file(dir_.path() / "argv"));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    return args;
  }
  std::size_t runs() const {
    const std::string text = read_file(dir_.path() / "runs");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  bool hung() const { return std::filesystem::exists(dir_.path() / "pid"); }
  pid_t hung_pid() const { return std::stoi(read_file(dir_.path() / "pid")); }
  void kill_hung() const {
    if (!hung()) return;
    const pid_t pid = hung_pid();
    // Ended already when its module went.
    if (!test::process_ended(pid)) ::kill(pid, SIGKILL);
    std::filesystem::remove(dir_.path() / "pid");
  }

 private:
  test::TempDir dir_;
  std::filesystem::path program_;
};

// A clock the test moves by hand.
struct FakeClock {
  steady_clock::time_point now{seconds(1000)};
  StatusModule::Clock fn() {
    return [this] { return now; };
  }
};

// Updates until a fetched sample is taken; false if none comes.
bool take_sample(StatusModule& module) {
  return test::wait_until([&] { return module.update(); });
}

// Waits until no fetch runs, so nothing of the module's threads outlives the test.
bool settle(const StatusModule& module) {
  return test::wait_until([&] { return !module.fetch_running(); });
}

std::vector<std::string> texts(const ModuleOutput& output) {
  std::vector<std::string> result;
  for (const auto& block : output.blocks) result.push_back(block.text);
  return result;
}

std::vector<Color> colors(const ModuleOutput& output) {
  std::vector<Color> result;
  for (const auto& block : output.blocks) result.push_back(block.style.foreground);
  return result;
}

const Color kBlue = Color::from_hex("#5294e2");
const Color kAmber = Color::from_hex("#ffaa00");
const Color kRed = Color::from_hex("#ff5555");

TEST(StatusModule, ParsesTheThreeLines) {
  RemoteSample sample{"300K", 0.52, 0.58, 0.59, 800, 200, 67};
  struct Case {
    std::string text;
    std::optional<RemoteSample> sample;
  };
  const Case cases[] = {
      {"0.52 0.58 0.59\n800 200\n900 600 300 67%\n", sample},
      {"0.52 0.58 0.59\r\n800 200\r\n900 600 300 67%\r\nmore\nlines\n", sample},
      {"  0.52\t0.58 0.59 9\n800 200 1\n900 600 300 67%% x", sample},  // extra fields ignored
      {"+0.52 0.58 .59e0\n+800 200\nsize used 300 +67\n", sample},     // size and used unread
      {"0.52 0.58 0.59\n800 200\n", std::nullopt},                     // df failed remotely
      {"0.52 0.58\n800 200\n900 600 300 67%\n", std::nullopt},
      {"0.52 0.58 x\n800 200\n900 600 300 67%\n", std::nullopt},
      {"0x1 0.58 0.59\n800 200\n900 600 300 67%\n", std::nullopt},
      {"0.52 0.58 0.59\n800 -200\n900 600 300 67%\n", std::nullopt},
      {"0.52 0.58 0.59\n800\n900 600 300 67%\n", std::nullopt},
      {"0.52 0.58 0.59\n800 200\n900 600 300\n", std::nullopt},
      {"0.52 0.58 0.59\n800 200\n900 600 3.5G 67%\n", std::nullopt},
      {"0.52 0.58 0.59\n800 200\n900 600 300 %67\n", std::nullopt},
      {"0.52 0.58 0.59\n\n800 200\n900 600 300 67%\n", std::nullopt},  // an empty line counts
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusModule::parse_output(c.text), c.sample) << c.text;

  const auto big = StatusModule::parse_output("nan inf 1e400\n0 0\n0 0 1048576 0\n");
  ASSERT_TRUE(big);
  EXPECT_TRUE(std::isnan(big->load1));
  EXPECT_TRUE(std::isinf(big->load5) && std::isinf(big->load15));
  EXPECT_EQ(big->disk_available, "1.0G");
}

TEST(StatusModule, NoSampleBlockThenBothForms) {
  FakeSsh ssh;
  config::StatusConfig config;
  config.host = "box";
  StatusModule module(config, ssh.program());
  EXPECT_EQ(module.name(), "status");
  EXPECT_EQ(module.interval(), 10000u);

  EXPECT_EQ(module.output(), ModuleOutput::text("box: --", Color::from_hex("#888888")));
  module.on_click(1, 0, 0, 0);  // switching forms shows nothing else without a sample
  EXPECT_EQ(module.output(), ModuleOutput::text("box: --", Color::from_hex("#888888")));

  ssh.set("reply", "0.52 0.58 0.59\n800 200\n900 600 300 67%\n");
  ASSERT_TRUE(take_sample(module));
  const ModuleOutput detail = module.output();
  EXPECT_EQ(texts(detail),
            (std::vector<std::string>{" 0.52 0.58 0.59", " 600K/800K", " 300K free"}));
  for (const auto& block : detail.blocks) {
    render::BlockStyle style = modules::text_style(block.style.foreground);
    style.padding = render::Insets{6.0, 6.0, 0.0, 0.0};
    EXPECT_EQ(block.style, style);
  }
  module.on_click(3, 0, 0, 0);
  module.on_click(1, 2, 0, 0);
  EXPECT_EQ(texts(module.output()), (std::vector<std::string>{" 0.52", "  75%", "  67%"}));
  EXPECT_EQ(colors(module.output()), (std::vector<Color>{kBlue, kBlue, kBlue}));

  // A sample reporting no memory brings the grey block back.
  EXPECT_TRUE(settle(module));
  ssh.set("reply", "0 0 0\n0 0\n1 1 1 100%\n");
  StatusModule again(config, ssh.program());
  ASSERT_TRUE(take_sample(again));
  EXPECT_EQ(texts(again.output()), (std::vector<std::string>{"box: --"}));
  EXPECT_TRUE(settle(again));
}

TEST(StatusModule, ColoursAtTheThresholds) {
  FakeSsh ssh;
  struct Case {
    std::string reply;
    std::string critical;
    std::vector<std::string> texts;
    std::vector<Color> colors;
  };
  const Color red{1.0, 0.0, 0.0, 1.0};
  const Case cases[] = {
      {"4.00 0 0\n100 20\n1 1 1 95%\n",
       "#ff5555",
       {" 4.00", "  80%", "  95%"},
       {kRed, kAmber, kRed}},
      {"3.99 0 0\n100 5\n1 1 1 94%\n",
       "#ff5555",
       {" 3.99", "  95%", "  94%"},
       {kAmber, kRed, kAmber}},
      {"1.99 0 0\n100 21\n1 1 1 80%\n",
       "#ff5555",
       {" 1.99", "  79%", "  80%"},
       {kBlue, kBlue, kAmber}},
      {"nan 0 0\n100 0\n1 1 1 5%%\n", "#ff5555", {" nan", " 100%", "   5%"}, {kBlue, kRed, kBlue}},
      {"9 0 0\n100 100\n1 1 1 99%\n",
       "not a colour",
       {" 9.00", "   0%", "  99%"},
       {red, kBlue, red}},
  };
  for (const auto& c : cases) {
    config::StatusConfig config;
    config.critical_foreground = c.critical;
    ssh.set("reply", c.reply);
    StatusModule module(config, ssh.program());
    ASSERT_TRUE(take_sample(module)) << c.reply;
    EXPECT_EQ(texts(module.output()), c.texts) << c.reply;
    EXPECT_EQ(colors(module.output()), c.colors) << c.reply;
    EXPECT_TRUE(settle(module));
  }
}

TEST(StatusModule, RunsSshWithOptionsEndedBeforeTheHost) {
  FakeSsh ssh;
  config::StatusConfig config;
  config.host = "-oProxyCommand=touch pwned";
  config.mountpoint = "/mnt/it's here";
  StatusModule module(config, ssh.program());
  module.update();
  ASSERT_TRUE(settle(module));
  EXPECT_EQ(ssh.argv(),
            (std::vector<std::string>{
                "-o", "ConnectTimeout=5", "-o", "BatchMode=yes", "-o", "ServerAliveInterval=5",
                "-o", "ServerAliveCountMax=3", "--", "-oProxyCommand=touch pwned",
                "awk '{print $1,$2,$3}' /proc/loadavg; "
                "awk '/MemTotal/{t=$2}/MemAvailable/{a=$2}END{print t,a}' /proc/meminfo; "
                "df '/mnt/it'\\''s here' | awk 'NR==2{print $2,$3,$4,$5}'"}));
}

// The real ssh client takes a host that looks like an option as a host, and fails.
TEST(StatusModule, RealSshNeverReadsTheHostAsAnOption) {
  if (std::system("command -v ssh >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ssh client";
  test::TempDir dir;
  const auto marker = dir.path() / "pwned";
  log::Capture capture;
  config::StatusConfig config;
  config.host = "-oProxyCommand=touch " + marker.string();
  StatusModule module(config);
  module.update();
  ASSERT_TRUE(settle(module));
  EXPECT_TRUE(capture.contains("status: ssh -oProxyCommand=touch " + marker.string() + " failed"));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(module.update());
}

// The command runs through a real shell, awk and df here: the mount point reaches df as one word
// and is never run as shell code.
TEST(StatusModule, RemoteCommandWithRealToolsAndHostileMountPoints) {
  FakeSsh ssh;
  ssh.set("local", "");
  const auto& dir = ssh.dir().path();
  std::filesystem::create_directories(dir / "it's a dir");
  const auto marker = dir / "pwned";
  struct Case {
    std::string mountpoint;
    bool sample;
  };
  const Case cases[] = {
      {"/", true},
      {(dir / "it's a dir").string(), true},
      {"/; touch " + marker.string(), false},
      {"$(touch " + marker.string() + ")", false},
      {"'; touch " + marker.string() + "; '", false},
  };
  for (const auto& c : cases) {
    config::StatusConfig config;
    config.mountpoint = c.mountpoint;
    StatusModule module(config, ssh.program());
    if (c.sample) {
      ASSERT_TRUE(take_sample(module)) << c.mountpoint;
      const auto shown = texts(module.output());
      ASSERT_EQ(shown.size(), 3u);
      EXPECT_TRUE(shown[2].ends_with("%")) << shown[2];
    } else {
      module.update();
      ASSERT_TRUE(settle(module));
      EXPECT_FALSE(module.update()) << c.mountpoint;  // df failed: two lines, no sample
    }
    EXPECT_TRUE(settle(module));
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.mountpoint;
  }
}

TEST(StatusModule, FailedFetchesKeepTheLastSample) {
  FakeSsh ssh;
  FakeClock clock;
  log::Capture capture;
  StatusModule module(config::StatusConfig{}, ssh.program(), clock.fn());
  ssh.set("reply", "0.52 0.58 0.59\n800 200\n900 600 300 67%\n");
  ASSERT_TRUE(take_sample(module));
  const ModuleOutput shown = module.output();
  ASSERT_TRUE(settle(module));

  ssh.set("fail", "");
  clock.now += seconds(10);
  EXPECT_FALSE(module.update());
  ASSERT_TRUE(settle(module));
  EXPECT_TRUE(capture.has(spdlog::level::debug,
                          "status: ssh localhost failed: Permission denied (publickey)."));

  ssh.set("reply", "0.52 0.58 0.59\n800 200\n");  // df failed on the remote host
  clock.now += seconds(10);
  EXPECT_FALSE(module.update());
  ASSERT_TRUE(settle(module));
  EXPECT_FALSE(module.update());
  EXPECT_EQ(module.output(), shown);
  EXPECT_EQ(capture.messages().size(), 1u);  // output that does not parse logs nothing
  EXPECT_EQ(ssh.runs(), 3u);

  StatusModule missing(config::StatusConfig{}, (ssh.dir().path() / "no-such-ssh").string());
  EXPECT_FALSE(missing.update());
  ASSERT_TRUE(settle(missing));
  EXPECT_TRUE(capture.has(spdlog::level::debug,
                          "status: ssh exec error: No such file or directory (os error 2)"));
  EXPECT_EQ(missing.output(), ModuleOutput::text("localhost: --", Color::from_hex("#888888")));
}

// A fetch starts at the first update, then again only once the interval has passed since the last
// start and never while one runs; a host that never answers holds the single fetch without
// blocking updates.
TEST(StatusModule, FetchesHonourTheIntervalAndNeverOverlap) {
  FakeSsh ssh;
  FakeClock clock;
  log::Capture capture;
  config::StatusConfig config;
  config.interval = 10;
  StatusModule module(config, ssh.program(), clock.fn());

  ssh.set("hang", "");
  EXPECT_FALSE(module.update());
  EXPECT_TRUE(module.fetch_running());
  ASSERT_TRUE(test::wait_until([&] { return ssh.hung(); }));
  clock.now += seconds(60);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(module.update());
  EXPECT_EQ(module.output(), ModuleOutput::text("localhost: --", Color::from_hex("#888888")));

  ssh.set("reply", "1 2 3\n800 200\n900 600 300 67%\n");
  ssh.kill_hung();
  ASSERT_TRUE(settle(module));
  EXPECT_TRUE(capture.contains("status: ssh localhost failed: "));
  EXPECT_EQ(ssh.runs(), 1u);  // the updates while it hung started nothing

  // 60 s have passed since that start: the next update starts a fetch at once.
  EXPECT_FALSE(module.update());
  ASSERT_TRUE(take_sample(module));
  ASSERT_TRUE(settle(module));
  const steady_clock::time_point second_start = clock.now;

  clock.now = second_start + seconds(10) - std::chrono::milliseconds(1);
  EXPECT_FALSE(module.update());
  EXPECT_FALSE(module.fetch_running());
  clock.now = second_start + seconds(10);
  EXPECT_FALSE(module.update());
  EXPECT_TRUE(module.fetch_running());
  ASSERT_TRUE(take_sample(module));
  ASSERT_TRUE(settle(module));
  EXPECT_EQ(ssh.runs(), 3u);
}

// A fetch still going after its time limit (twice the interval, at least 30 s) is ended with
// everything ssh started, and counts as failed; the next fetch starts when the interval has
// passed as usual.
TEST(StatusModule, AFetchPastItsTimeLimitIsEndedAndFails) {
  const std::pair<std::uint32_t, seconds> limits[] = {{0, seconds(30)},
                                                      {10, seconds(30)},
                                                      {15, seconds(30)},
                                                      {16, seconds(32)},
                                                      {3600, seconds(7200)}};
  for (const auto& [interval, limit] : limits) {
    EXPECT_EQ(StatusModule::fetch_limit_for(interval), limit) << interval;
  }

  FakeSsh ssh;
  FakeClock clock;
  log::Capture capture;
  StatusModule module(config::StatusConfig{}, ssh.program(), clock.fn(), seconds(2));
  ssh.set("hang", "");
  EXPECT_FALSE(module.update());
  ASSERT_TRUE(settle(module));
  ASSERT_TRUE(ssh.hung());
  const pid_t hung = ssh.hung_pid();
  EXPECT_TRUE(test::wait_until([&] { return test::process_ended(hung); }));
  EXPECT_TRUE(capture.has(spdlog::level::debug, "status: ssh localhost failed: "));
  EXPECT_FALSE(module.update());
  EXPECT_EQ(ssh.runs(), 1u);

  ssh.set("reply", "1 2 3\n800 200\n900 600 300 67%\n");
  clock.now += seconds(10);
  ASSERT_TRUE(take_sample(module));
  EXPECT_TRUE(settle(module));
}

// Destroying the module ends a fetch in progress (ssh and what it started) before it returns;
// the fetch logs nothing.
TEST(StatusModule, DestroyingTheModuleEndsItsFetch) {
  FakeSsh ssh;
  log::Capture capture;
  auto module = std::make_unique<StatusModule>(config::StatusConfig{}, ssh.program());
  ssh.set("hang", "");
  module->update();
  ASSERT_TRUE(test::wait_until([&] { return ssh.hung(); }));
  const pid_t hung = ssh.hung_pid();
  module.reset();
  EXPECT_TRUE(test::wait_until([&] { return test::process_ended(hung); }));
  EXPECT_TRUE(capture.messages().empty()) << testing::PrintToString(capture.messages());
}

// An update asked for by name starts a fetch at once, whatever the interval, unless one runs.
TEST(StatusModule, AForcedUpdateFetchesAtOnce) {
  FakeSsh ssh;
  FakeClock clock;
  config::StatusConfig config;
  config.interval = 3600;
  StatusModule module(config, ssh.program(), clock.fn());
  ssh.set("reply", "1 2 3\n800 200\n900 600 300 67%\n");
  ASSERT_TRUE(take_sample(module));
  ASSERT_TRUE(settle(module));
  EXPECT_FALSE(module.update());
  EXPECT_FALSE(module.fetch_running());
  EXPECT_EQ(ssh.runs(), 1u);

  ssh.set("hang", "");
  EXPECT_FALSE(module.force_update());
  EXPECT_TRUE(module.fetch_running());
  ASSERT_TRUE(test::wait_until([&] { return ssh.hung(); }));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(module.force_update());
  ssh.set("reply", "4 5 6\n800 200\n900 600 300 67%\n");
  ssh.kill_hung();
  ASSERT_TRUE(settle(module));
  EXPECT_EQ(ssh.runs(), 2u);

  EXPECT_FALSE(module.force_update());
  ASSERT_TRUE(take_sample(module));
  EXPECT_EQ(module.output().blocks.front().text, " 4.00");
  EXPECT_TRUE(settle(module));
  EXPECT_EQ(ssh.runs(), 3u);
}

// The child starts clean whatever the daemon's thread has: no blocked or ignored signals, stdin
// from /dev/null, none of our descriptors; its output is capped but drained to the end.
TEST(StatusFetchChild, StartsCleanAndCapsItsOutput) {
  sigset_t block;
  sigset_t old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec

  const CapturedRun run = run_capture(
      {"sh", "-c",
       "grep -E '^Sig(Blk|Ign)' /proc/self/status; readlink /proc/self/fd/0; ls /proc/self/fd;"
       " head -c 100000 /dev/zero >&2; exit 3"},
      {}, {1000, std::nullopt});

  ::close(leaked);
  ::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  EXPECT_FALSE(run.status.start_error.has_value());
  EXPECT_FALSE(run.status.succeeded());
  // glibc's spawn leaves its two internal signals (32 and 33) ignored; nothing else may be.
  const std::string prefix = "SigBlk:\t0000000000000000\nSigIgn:\t";
  ASSERT_TRUE(run.out.starts_with(prefix)) << run.out;
  const std::uint64_t ignored = std::stoull(run.out.substr(prefix.size(), 16), nullptr, 16);
  EXPECT_EQ(ignored & ~std::uint64_t{0x180000000}, 0u) << run.out;
  EXPECT_EQ(run.out.substr(prefix.size() + 17), "/dev/null\n0\n1\n2\n3\n");
  EXPECT_EQ(run.err, std::string(1000, '\0'));

  EXPECT_TRUE(run_capture({"true"}, {}, {10, std::nullopt}).status.succeeded());
  EXPECT_EQ(run_capture({"/no/such/program"}, {}, {10, std::nullopt}).status.start_error, ENOENT);
}

}  // namespace
}  // namespace vindle::modules
