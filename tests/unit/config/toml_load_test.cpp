// Reading the TOML configuration file from disk: absence, read failures, reader failures and the
// log lines of each.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/loader.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace vindle::config {
namespace {

using spdlog::level::debug;
using spdlog::level::info;

// Keeps just the level and text of a captured record, so the defaulted equality ignores whatever
// else the record carries.
struct Logged {
  spdlog::level::level_enum level;
  std::string message;
  bool operator==(const Logged&) const = default;
};

// Copies the records in capture order, which makes a comparison with a literal vector check their
// number and sequence too.
std::vector<Logged> logged(const log::Capture& capture) {
  std::vector<Logged> out;
  for (const auto& r : capture.records()) out.push_back({r.level, r.message});
  return out;
}

// An absent file is an ordinary outcome: an empty optional and one debug line, with no exception.
// Here even the parent directory is missing.
TEST(LoadFromToml, MissingFileGivesNothing) {
  test::TempDir dir;
  const auto path = dir.path() / "vindle" / "config.toml";
  log::Capture capture;
  EXPECT_FALSE(ConfigLoader::load_from_toml(path).has_value());
  EXPECT_EQ(logged(capture),
            (std::vector<Logged>{{debug, "TOML config file not found: " + path.string()}}));
}

TEST(LoadFromToml, ReadsTheFile) {
  test::TempDir dir;
  const auto path = dir.write("vindle/config.toml", "height = 40\nposition = \"bottom\"\n");
  log::Capture capture;
  const auto config = ConfigLoader::load_from_toml(path);
  ASSERT_TRUE(config.has_value());
  BarConfig expected;
  expected.height = 40;
  expected.position = Position::Bottom;
  EXPECT_TRUE(*config == expected);
  // Both lines must appear in this order and with nothing else logged, so a new log call in the
  // loader fails here.
  EXPECT_EQ(logged(capture), (std::vector<Logged>{
                                 {info, "Loading config from " + path.string()},
                                 {debug, "Parsed TOML config: height=40, position=Bottom"},
                             }));
}

// An empty file still counts as a configuration, unlike a missing one, so the optional holds a
// value.
TEST(LoadFromToml, EmptyFileGivesTheDefaults) {
  test::TempDir dir;
  log::Capture quiet;
  const auto config = ConfigLoader::load_from_toml(dir.write("config.toml", ""));
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(*config == BarConfig{});
}

// Only the outer message names the failure; the cause beneath it says why.
TEST(LoadFromToml, Failures) {
  test::TempDir dir;
  log::Capture quiet;
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. Fourteen characters precede
  // it, hence column 15 in the expected cause.
  const auto bad_utf8 = dir.write("bad_utf8.toml", "foreground = \"\xC3\x28\"\n");
  const auto folder = dir.path() / "folder.toml";
  std::filesystem::create_directory(folder);
  // The empty cause in this file's case below skips the check of the innermost message.
  const auto syntax = dir.write("syntax.toml", "height = \n");
  const auto mapping = dir.write("mapping.toml", "[modules.cpu]\ninterval = -1\n");
  struct Case {
    std::filesystem::path path;
    std::string message;
    std::string cause;
  };
  for (const auto& c : {
           Case{bad_utf8, "Failed to read " + bad_utf8.string(),
                bad_utf8.string() +
                    " is not UTF-8 text: the first invalid byte is on line 1, column 15"},
           Case{folder, "Failed to read " + folder.string(), folder.string() + " is a directory"},
           Case{syntax, "Failed to parse " + syntax.string(), ""},
           Case{mapping, "Failed to parse " + mapping.string(),
                "invalid value: integer `-1`, expected u32"},
       }) {
    SCOPED_TRACE(c.path.string());
    try {
      ConfigLoader::load_from_toml(c.path);
      // Reached only when loading returned normally, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "loaded";
    } catch (const vindle::Error& e) {
      EXPECT_EQ(e.what(), c.message);
      if (!c.cause.empty()) {
        // The last link of the chain is the innermost cause.
        EXPECT_EQ(e.chain().back(), c.cause);
      }
    }
  }
}

}  // namespace
}  // namespace vindle::config
