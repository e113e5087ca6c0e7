// Kernel files read with one pread into a kept buffer.

#include "modules/proc_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace vindle::modules {
namespace {

TEST(ProcFile, ReadsWholeFilesOfAnySizeAgainAndAgain) {
  test::TempDir dir;
  const auto path = dir.write("stat", "short");
  ProcFile file(path);
  EXPECT_EQ(file.read(), "short");

  // Longer than the first buffer, and exactly a power of two: the buffer grows and the content
  // comes back whole.
  for (const std::size_t size : {std::size_t{4096}, std::size_t{10000}, std::size_t{65536}}) {
    const std::string big(size, 'x');
    dir.write("stat", big);
    EXPECT_EQ(file.read(), big) << size;
  }
  dir.write("stat", "again");
  EXPECT_EQ(file.read(), "again");
  dir.write("stat", "");
  EXPECT_EQ(file.read(), "");
}

TEST(ProcFile, MissingDirectoryOrInvalidTextIsUnreadable) {
  test::TempDir dir;
  EXPECT_EQ(ProcFile(dir.path() / "missing").read(), std::nullopt);
  EXPECT_EQ(ProcFile(dir.path()).read(), std::nullopt);  // a directory
  EXPECT_EQ(ProcFile(dir.write("latin1", "caf\xE9")).read(), std::nullopt);

  // A file that could not be opened is tried again on the next read; invalid text is only
  // unreadable while it lasts.
  ProcFile file(dir.path() / "later");
  EXPECT_EQ(file.read(), std::nullopt);
  dir.write("later", "caf\xE9");
  EXPECT_EQ(file.read(), std::nullopt);
  dir.write("later", "1");
  EXPECT_EQ(file.read(), "1");
}

}  // namespace
}  // namespace vindle::modules
