// The daemon's own directory in the shared temporary directory: made private, and refused when
// someone else put something there first.

#include "util/runtime_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vindle {
namespace {

TEST(RuntimeDir, AnEmptyValueCountsAsUnset) {
  {
    const test::ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(runtime_dir_env(), "/run/user/7");
  }
  // Absent and empty must both give nullopt, so a caller never receives an empty path to build on.
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const test::ScopedEnv env("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(runtime_dir_env(), std::nullopt);
  }
}

TEST(RuntimeDir, TheFallbackIsNamedWithOurUserId) {
  EXPECT_EQ(private_tmp_dir(), "/tmp/vindle-" + std::to_string(geteuid()));
  EXPECT_EQ(private_tmp_dir("/var/tmp"), "/var/tmp/vindle-" + std::to_string(geteuid()));
}

// Made with mode 0700 whatever the umask lets through; one of ours that is private already is
// taken as it is, files in it included.
TEST(RuntimeDir, AMissingDirectoryIsMadePrivate) {
  const test::TempDir shared;
  const auto dir = private_tmp_dir(shared.path());
  // A umask of 0777 strips every permission bit from a plain mkdir, so the 0700 expected below has
  // to be set by a step the umask does not touch. The umask belongs to the whole process and is
  // put back before the test creates anything else.
  const mode_t old_umask = ::umask(0777);
  make_private_dir(dir);
  ::umask(old_umask);
  struct stat st {};
  // lstat does not follow a symbolic link, so S_ISDIR below holds only for a real directory.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 keeps the setuid, setgid and sticky bits too: none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());

  // The file is a marker: it would be lost if the second call emptied or remade the directory.
  std::ofstream(dir / "vindle.pid") << "1\n";
  EXPECT_NO_THROW(make_private_dir(dir));
  EXPECT_NO_THROW(check_private_dir(dir));
  EXPECT_TRUE(std::filesystem::exists(dir / "vindle.pid"));
}

TEST(RuntimeDir, WhatSomeoneElsePutThereIsRefused) {
  const test::TempDir shared;
  const auto dir = private_tmp_dir(shared.path());
  // Makes a directory that would be accepted, with exactly 0700 whatever the umask, so that each
  // case built on it differs in one respect only.
  const auto private_dir = [](const std::filesystem::path& path) {
    std::filesystem::create_directory(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string what;
  };
  // In the first case 0700 plus group read and execute, 0050, gives the 0750 of the message.
  std::vector<Case> cases = {
      {"open to others",
       [&] {
         private_dir(dir);
         std::filesystem::permissions(
             dir, std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
             std::filesystem::perm_options::add);
       },
       "its mode 0750 lets other users in"},
      {"a symbolic link",
       [&] {
         // The link's target is itself private and ours, so only the link can be the reason for
         // the refusal.
         private_dir(shared.path() / "elsewhere");
         std::filesystem::create_directory_symlink(shared.path() / "elsewhere", dir);
       },
       "it is a symbolic link"},
      {"a file", [&] { std::ofstream(dir) << "x"; }, "it is not a directory"},
  };
  // Giving a directory to another user takes root's rights, so other users run without this case.
  if (geteuid() == 0) {
    cases.push_back({"another user's",
                     [&] {
                       private_dir(dir);
                       ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
                     },
                     "it belongs to user id 65534"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all on a link removes the link and not its target, so the target needs its own
    // removal before the next case.
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(shared.path() / "elsewhere");
    c.plant();
    const auto expected = dir.string() + " is not a private directory of this user: " + c.what +
                          " (set XDG_RUNTIME_DIR to a directory of your own, or have the "
                          "directory removed)";
    // Both functions must refuse with the same text, whether or not they may create the directory.
    for (const auto& check : {&make_private_dir, &check_private_dir}) {
      try {
        check(dir);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.full(), expected);
      }
    }
    // Left as it was found.
    EXPECT_FALSE(std::filesystem::exists(dir / "vindle.pid"));
  }
}

TEST(RuntimeDir, ADirectoryThatCannotBeMadeSaysWhy) {
  const test::TempDir shared;
  // The parent is absent as well, and make_private_dir does not create parents: the failure is
  // ENOENT, number 2.
  const auto dir = shared.path() / "missing" / "vindle-1";
  try {
    make_private_dir(dir);
    FAIL() << "made";
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "Cannot make the directory " + dir.string() +
                            ": No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace vindle
