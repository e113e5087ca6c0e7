/*
 * Checks that home_dir() takes the HOME variable when it holds text, and falls back to the
 * password database entry of the real user id when HOME is empty or absent.
 */
#include "util/home_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/scoped_env.hpp"

namespace vindle {
namespace {

TEST(HomeDir, HomeVariableElseThePasswordDatabase) {
  {
    test::ScopedEnv home("HOME", "/somewhere/else");
    EXPECT_EQ(home_dir(), std::filesystem::path("/somewhere/else"));
  }
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    test::ScopedEnv home("HOME", value);
    EXPECT_EQ(home_dir(), std::filesystem::path(entry->pw_dir));
  }
}

}  // namespace
}  // namespace vindle
