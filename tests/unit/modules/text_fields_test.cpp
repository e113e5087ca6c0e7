#include "modules/text_fields.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modules/proc_file.hpp"
#include "support/temp_dir.hpp"

namespace vindle::modules {
namespace {

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> pieces;
  WhiteSpaceSplitter splitter(text);
  while (auto piece = splitter.next()) pieces.emplace_back(*piece);
  return pieces;
}

TEST(WhiteSpace, SplitAndTrimAgreeOnUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", {}, ""},
      {" \t\r\n\v\f", {}, ""},
      {"cpu  1 2\r", {"cpu", "1", "2"}, "cpu  1 2"},
      {"Battery\n", {"Battery"}, "Battery"},
      // U+00A0, U+3000, U+2028 and U+0085 separate and trim like blanks...
      {"\xC2\xA0"
       "a\xE3\x80\x80"
       "b\xE2\x80\xA8"
       "c\xC2\x85",
       {"a", "b", "c"},
       "a\xE3\x80\x80"
       "b\xE2\x80\xA8"
       "c"},
      // ...but U+200B (zero width space) and U+00E9 are no white space.
      {"x\xE2\x80\x8By \xC3\xA9", {"x\xE2\x80\x8By", "\xC3\xA9"}, "x\xE2\x80\x8By \xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.text), c.pieces) << c.text;
    EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
  }
}

TEST(UnsignedDecimal, IsStrict) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"+5", 5, 5},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"12x", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u64(c.text), c.u64) << c.text;
    EXPECT_EQ(parse_u32(c.text), c.u32) << c.text;
  }
}

TEST(Patterns, Pad3AndReplaceAll) {
  EXPECT_EQ(pad3(5), "  5");
  EXPECT_EQ(pad3(42), " 42");
  EXPECT_EQ(pad3(100), "100");
  EXPECT_EQ(pad3(1000), "1000");

  std::string text = "{x}-{x}{y}";
  replace_all(text, "{x}", "{x}{x}");  // inserted text is not searched again
  EXPECT_EQ(text, "{x}{x}-{x}{x}{y}");
  replace_all(text, "{z}", "!");
  EXPECT_EQ(text, "{x}{x}-{x}{x}{y}");
}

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
