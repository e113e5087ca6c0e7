// `cmake --install` of this build into a temporary prefix: the two programs and the guard the
// daemon starts its commands through, nothing else, and they run from there.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

TEST(Install, PutsTheProgramsInTheBinFolderOfThePrefix) {
  const TempDir prefix;
  const auto install =
      run_program({VINDLE_CMAKE, "--install", VINDLE_BUILD_DIR, "--prefix", prefix.str()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  std::set<std::string> installed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix.path())) {
    if (!entry.is_directory()) {
      installed.insert(std::filesystem::relative(entry.path(), prefix.path()).string());
    }
  }
  EXPECT_EQ(installed, (std::set<std::string>{"bin/vindle", "bin/vindlectl", "bin/vindle-guard"}));

  for (const std::string program : {"vindle", "vindlectl"}) {
    const auto version = run_program({(prefix.path() / "bin" / program).string(), "--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, program + " 0.2.0\n");
  }
}

}  // namespace
}  // namespace vindle::test
