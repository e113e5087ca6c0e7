// Where the real daemon puts its PID file and control socket without a usable XDG_RUNTIME_DIR:
// a directory of its own in /tmp, made private, and refused when someone else planted it. The
// daemon and vindlectl run as a user of this test alone, so that directory is the test's own.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "daemon_helpers.hpp"
#include "support/other_user.hpp"
#include "support/vindlectl.hpp"

namespace vindle::test {
namespace {

// A daemon of `user` with the given XDG_RUNTIME_DIR (nullopt: unset), its home given to it.
void start_as(DaemonProcess& d, const OtherUser& user, const std::optional<std::string>& runtime) {
  d.write_lua(quiet_bar());
  user.give(d.home()->runtime_dir().parent_path());
  d.set_launcher(user.launcher());
  d.start({"-v", "daemon"}, {{"XDG_RUNTIME_DIR", runtime}});
}

RunResult vindlectl_as(const OtherUser& user, const std::string& command,
                       const std::optional<std::string>& runtime) {
  return run_program(user.command({VINDLECTL_BIN, command}), {{"XDG_RUNTIME_DIR", runtime}});
}

// Unset or empty, XDG_RUNTIME_DIR gives no directory: the daemon makes its own in /tmp (mode
// 0700) and puts both files there, and vindlectl finds the socket in it by the same rule.
TEST(DaemonRuntimeDir, WithoutARuntimeDirectoryTheFilesAreInADirectoryOfItsOwn) {
  if (!OtherUser::available()) GTEST_SKIP() << "running as another user needs root";
  XvfbServer x;
  for (const std::optional<std::string>& runtime : {std::optional<std::string>(), {""}}) {
    SCOPED_TRACE(runtime ? "empty" : "unset");
    const OtherUser user;
    const auto dir = user.daemon_dir();
    DaemonProcess d(x.display());
    start_as(d, user, runtime);
    ASSERT_TRUE(d.wait_for_line(kFirstFrame)) << d.dump();
    EXPECT_TRUE(lines_in_order(
        d.lines(), {fmt::format("DEBUG Wrote PID {} to {}/vindle.pid", d.pid(), dir.string()),
                    fmt::format(" INFO IPC server listening on \"{}/vindle.sock\"", dir.string())}))
        << d.dump();

    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, user.uid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(read_file(dir / "vindle.pid"), fmt::format("{}\n", d.pid()));
    EXPECT_TRUE(std::filesystem::is_socket(dir / "vindle.sock"));
    // Nothing in the working directory or in /tmp itself.
    EXPECT_FALSE(std::filesystem::exists("vindle.sock"));

    for (const std::optional<std::string>& ctl_runtime :
         {std::optional<std::string>(), {""}, {"/run/\xff"}}) {
      const auto status = vindlectl_as(user, "status", ctl_runtime);
      EXPECT_EQ(status.out, "OK\n") << status.err;
    }
    const auto quit = vindlectl_as(user, "quit", runtime);
    EXPECT_EQ(quit.out, "OK\n") << quit.err;
    ASSERT_EQ(d.wait_exit(), 0) << d.dump();
    EXPECT_FALSE(std::filesystem::exists(dir / "vindle.pid"));
    EXPECT_FALSE(std::filesystem::exists(dir / "vindle.sock"));
  }
}

// Anyone can make /tmp/vindle-<uid> first. A directory the daemon did not make for itself is
// refused before anything is looked for or put in it, with a message that names what is wrong.
TEST(DaemonRuntimeDir, APlantedDirectoryIsRefused) {
  if (!OtherUser::available()) GTEST_SKIP() << "running as another user needs root";
  XvfbServer x;
  for (const auto how : OtherUser::kPlanted) {
    SCOPED_TRACE(static_cast<int>(how));
    const OtherUser user;
    const auto dir = user.daemon_dir();
    const std::string what = user.plant_daemon_dir(how);
    DaemonProcess d(x.display());
    start_as(d, user, std::nullopt);
    ASSERT_EQ(d.wait_exit(), 1) << d.dump();
    EXPECT_TRUE(has_line_ending(
        d.lines(),
        fmt::format("ERROR Daemon error: {} is not a private directory of this user: {} (set "
                    "XDG_RUNTIME_DIR to a directory of your own, or have the directory removed)",
                    dir.string(), what)))
        << d.dump();
    EXPECT_EQ(d.count("Connected to X11 display"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "vindle.pid"));
    EXPECT_FALSE(std::filesystem::exists(dir / "vindle.sock"));
  }
}

}  // namespace
}  // namespace vindle::test
