// The PID file on real files: one daemon per user, even when two start at the same moment, and at
// the end only our own file is removed.

#include "daemon/pid_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace vindle::daemon {
namespace {

using spdlog::level::debug;
using spdlog::level::warn;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

PidFileOptions waiting(std::chrono::milliseconds holder_wait) {
  PidFileOptions options;
  options.holder_wait = holder_wait;
  return options;
}

int pid_max() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  int value = 0;
  in >> value;
  return value;
}

// A private runtime directory holding the PID file, with the log captured.
class PidFileTest : public ::testing::Test {
 protected:
  std::filesystem::path pid_file() const { return dir_.path() / "vindle.pid"; }
  std::string path() const { return pid_file().string(); }
  std::string own_content() const { return fmt::format("{}\n", getpid()); }
  void write(const std::string& content) const { dir_.write("vindle.pid", content); }

  // The names in the runtime directory: nothing but the PID file, no temporary file left over.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::vector<std::string> just_the_file_ = {"vindle.pid"};

  // The message of the error acquire() fails with, or "" when it succeeds.
  static std::string refusal(const PidFileOptions& options = {}) {
    const auto chain = refusal_chain(options);
    return chain.empty() ? "" : chain.front();
  }
  // The whole chain of that error, outermost first.
  static std::vector<std::string> refusal_chain(const PidFileOptions& options = {}) {
    try {
      const PidGuard guard = PidGuard::acquire(options);
    } catch (const Error& e) {
      return e.chain();
    }
    return {};
  }
  std::string running_message(int pid) const {
    return fmt::format("vindle daemon already running (PID {}). If this is incorrect, remove {}",
                       pid, path());
  }

  test::TempDir dir_;
  test::ScopedEnv env_{"XDG_RUNTIME_DIR", dir_.str()};
  log::Capture capture_;
};

TEST_F(PidFileTest, WritesOurPidAndRemovesItAtTheEnd) {
  {
    const PidGuard guard = PidGuard::acquire();
    EXPECT_EQ(read_file(pid_file()), own_content());
    EXPECT_EQ(entries(), just_the_file_);
    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(capture_.has(debug, fmt::format("Wrote PID {} to {}", getpid(), path())));
  }
  EXPECT_TRUE(capture_.has(debug, "Removed PID file"));
  EXPECT_TRUE(entries().empty());
}

// A file naming no live process was left by a daemon that was killed. Our own id counts as
// stale too: ids are handed out again, and this process is the one starting.
TEST_F(PidFileTest, StaleFilesAreReplaced) {
  struct Case {
    std::string content;
    int logged;
  };
  const Case cases[] = {
      {fmt::format("{}\n", pid_max()), pid_max()},
      {"-1", -1},
      {fmt::format(" +{} ", getpid()), getpid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    capture_.clear();
    write(c.content);
    {
      const PidGuard guard = PidGuard::acquire();
      EXPECT_TRUE(capture_.has(warn, fmt::format("Removing stale PID file for PID {}", c.logged)));
      EXPECT_EQ(read_file(pid_file()), own_content());
      EXPECT_EQ(entries(), just_the_file_);
    }
    EXPECT_TRUE(entries().empty());
  }
}

// A live process, even one that is no daemon, blocks the start; so does a file that does not
// parse. Either way the file stays as it was.
TEST_F(PidFileTest, LiveOrUnreadableFilesRefuseTheStartAndStay) {
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"1\n", running_message(1)},
      {"", "cannot parse integer from empty string"},
      {"vindle", "invalid digit found in string"},
      {"99999999999", "number too large to fit in target type"},
      {std::string(5000, '1'), "PID file is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 20));
    write(c.content);
    const auto chain = refusal_chain();
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain[0], c.error);
    // What does not parse names the file next in the chain; "already running" names it itself.
    if (c.error != running_message(1)) {
      EXPECT_EQ(chain, (std::vector<std::string>{c.error, "Cannot read the PID file " + path()}));
    }
    EXPECT_EQ(read_file(pid_file()), c.content);
    EXPECT_EQ(entries(), just_the_file_);
  }
}

// A PID file that cannot be made: the system's reason, and next in the chain the file.
TEST_F(PidFileTest, AFileThatCannotBeMadeIsNamed) {
  const auto missing = dir_.path() / "missing";
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", missing.string());
  EXPECT_EQ(refusal_chain(), (std::vector<std::string>{"No such file or directory (os error 2)",
                                                       "Cannot create the PID file " +
                                                           (missing / "vindle.pid").string()}));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// In a shared /tmp anyone may plant something at the path: it is never followed, read or
// overwritten.
TEST_F(PidFileTest, NeverFollowsASymlinkOrTrustsAForeignFile) {
  const std::string error =
      fmt::format("PID file {} is not a regular file owned by this user", path());
  const auto victim = dir_.write("victim", "precious\n");
  std::filesystem::create_symlink(victim, pid_file());
  EXPECT_EQ(refusal(), error);
  EXPECT_EQ(read_file(victim), "precious\n");
  std::filesystem::remove(pid_file());

  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);  // would hang a reader
  EXPECT_EQ(refusal(), error);
  std::filesystem::remove(pid_file());

  std::filesystem::create_directory(pid_file());
  EXPECT_EQ(refusal(), error);
  std::filesystem::remove(pid_file());

  if (geteuid() == 0) {
    write("1\n");
    ASSERT_EQ(chown(path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(refusal(), error);
    EXPECT_EQ(read_file(pid_file()), "1\n");
  }
}

// A second start while a daemon holds the file is refused, whatever the file says: the lock
// shows that its holder is alive.
TEST_F(PidFileTest, AHeldFileRefusesEveryOtherStart) {
  const PidGuard first = PidGuard::acquire();
  // The holder is this very process: its own id does not count as stale here.
  EXPECT_EQ(refusal(), running_message(getpid()));
  EXPECT_EQ(read_file(pid_file()), own_content());
  EXPECT_EQ(entries(), just_the_file_);
  EXPECT_EQ(capture_.contains("Removing stale"), false);
}

// The window between the check and the write: a start that comes while the holder replaces a
// stale file finds it locked and is refused, although the file still names a dead process.
TEST_F(PidFileTest, StartInsideTheWindowOfAReplacementIsRefused) {
  write(fmt::format("{}\n", pid_max()));
  std::string rival;
  PidFileOptions options;
  options.before_publish = [&] { rival = refusal(waiting(std::chrono::milliseconds(0))); };
  {
    const PidGuard guard = PidGuard::acquire(options);
    EXPECT_EQ(rival, fmt::format("vindle daemon already running (PID file {} is locked by another "
                                 "process)",
                                 path()));
    EXPECT_EQ(read_file(pid_file()), own_content());
    EXPECT_EQ(entries(), just_the_file_);
  }
  EXPECT_TRUE(entries().empty());
}

// With no file there is no window: of two starts, the one whose file lands first wins, and the
// other finds it with its holder's id already in it.
TEST_F(PidFileTest, OfTwoFreshStartsTheFirstToPublishWins) {
  std::optional<PidGuard> rival;
  PidFileOptions options;
  options.before_publish = [&] { rival.emplace(PidGuard::acquire()); };
  // The rival's id is ours: one process plays both daemons.
  EXPECT_EQ(refusal(options), running_message(getpid()));
  ASSERT_TRUE(rival.has_value());
  EXPECT_EQ(read_file(pid_file()), own_content());
  EXPECT_EQ(entries(), just_the_file_);
  rival.reset();
  EXPECT_TRUE(entries().empty());
}

// A holder that has not published yet is waited for: the rival reports it once its id is there.
TEST_F(PidFileTest, ARivalWaitsForTheHolderToPublish) {
  write(fmt::format("{}\n", pid_max()));
  std::string rival;
  std::thread rival_start;
  PidFileOptions options;
  options.before_publish = [&] {
    rival_start = std::thread([&] { rival = refusal(waiting(std::chrono::seconds(20))); });
  };
  {
    const PidGuard guard = PidGuard::acquire(options);
    rival_start.join();
  }
  EXPECT_EQ(rival, running_message(getpid()));
}

// Real processes racing, all released at once: exactly one gets the file.
TEST_F(PidFileTest, OfManyProcessesStartingAtOnceExactlyOneWins) {
  constexpr int kRivals = 8;
  int go[2], results[2], release[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kRivals; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      close(results[0]);
      close(release[1]);
      char byte;
      if (::read(go[0], &byte, 1) != 0) _exit(2);  // the parent closes it: everyone starts
      try {
        const PidGuard guard = PidGuard::acquire();
        const bool ours = read_file(pid_file()) == own_content();
        byte = ours ? 'W' : '?';
        if (::write(results[1], &byte, 1) != 1) _exit(2);
        if (::read(release[0], &byte, 1) != 0) _exit(2);  // hold on until the parent has counted
      } catch (const Error&) {
        byte = 'L';
        if (::write(results[1], &byte, 1) != 1) _exit(2);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  close(go[0]);
  close(results[1]);
  close(release[0]);
  close(go[1]);
  std::string outcomes;
  char byte;
  while (outcomes.size() < kRivals && ::read(results[0], &byte, 1) == 1) outcomes += byte;
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, "LLLLLLLW");
  close(release[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
  }
  close(results[0]);
  EXPECT_TRUE(entries().empty()) << "the winner removed its file at its end";
}

TEST_F(PidFileTest, TheEndRemovesOnlyAFileThatIsStillOurs) {
  // Someone removed it: only a warning.
  {
    const PidGuard guard = PidGuard::acquire();
    std::filesystem::remove(pid_file());
  }
  EXPECT_TRUE(
      capture_.has(warn, "Failed to remove PID file: No such file or directory (os error 2)"));

  // Someone removed it and another daemon started: its file stays.
  const std::string no_longer =
      fmt::format("Failed to remove PID file: {} no longer holds our PID", path());
  {
    const PidGuard guard = PidGuard::acquire();
    std::filesystem::remove(pid_file());
    write("1\n");
  }
  EXPECT_TRUE(capture_.has(warn, no_longer));
  EXPECT_EQ(read_file(pid_file()), "1\n");
  std::filesystem::remove(pid_file());

  // Someone wrote another id into ours.
  capture_.clear();
  {
    const PidGuard guard = PidGuard::acquire();
    std::ofstream(pid_file(), std::ios::trunc) << "1\n";
  }
  EXPECT_TRUE(capture_.has(warn, no_longer));
  EXPECT_EQ(read_file(pid_file()), "1\n");
}

}  // namespace
}  // namespace vindle::daemon
