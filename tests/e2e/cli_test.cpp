// The daemon's command line, through the real binary.

#include <gtest/gtest.h>

#include <regex>

#include "support/command_line_case.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

// Runs the built binary once per table row or log setting and judges it by what it prints. The
// first test walks a table of argument lists, each paired with an exit status, a stream and a
// text, and hands every result to one shared check. The second starts the daemon in a private
// environment four times, changing the colour and filter variables, and searches the captured
// standard output for its first log line.
TEST(DaemonCli, StatusesAndWhereTheTextGoes) {
  // A row holds the arguments, exit status, stream and text. Help and version requests end with 0
  // on standard output; a bare call or a usage error ends with 2 on standard error.
  const std::vector<CommandLineCase> cases = {
      {{}, 2, Stream::Err, "A configurable status bar for the vyx desktop suite"},
      {{"--help"}, 0, Stream::Out, "Start the vindle daemon"},
      {{"-h"}, 0, Stream::Out, "Enable verbose logging"},
      {{"help"}, 0, Stream::Out, "daemon"},
      {{"help", "daemon"}, 0, Stream::Out, "Run in foreground (don't daemonize)"},
      // The two options that change nothing say so.
      {{"help", "daemon"},
       0,
       Stream::Out,
       "Run in foreground (don't daemonize); has no effect: the daemon always runs in the "
       "foreground"},
      {{"help", "daemon"},
       0,
       Stream::Out,
       "Path to config file (default: ~/.config/vyx/init.lua); ignored: the configuration is "
       "always read from vyx/init.lua, else vindle/config.toml, in the configuration directory"},
      {{"daemon", "--help"},
       0,
       Stream::Out,
       "Path to config file (default: ~/.config/vyx/init.lua)"},
      {{"--version"}, 0, Stream::Out, "vindle 0.2.0"},
      {{"-V"}, 0, Stream::Out, "vindle 0.2.0"},
      {{"--bogus"}, 2, Stream::Err, "Usage"},
      {{"daemon", "--bogus"}, 2, Stream::Err, "bogus"},
      {{"daemon", "-V"}, 2, Stream::Err, ""},
      {{"daemon", "extra"}, 2, Stream::Err, ""},
      {{"daemon", "--config"}, 2, Stream::Err, ""},
      {{"frobnicate"}, 2, Stream::Err, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {VINDLE_BIN};
    // The program path stays first, so {"help", "daemon"} becomes three elements and the row
    // without arguments runs the binary alone.
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    expect_outcome(c, run_program(argv, {{"NO_COLOR", "1"}}));
  }
}

// Starting the daemon logs its first line in the console format; colours follow NO_COLOR and the
// filter follows VINDLE_LOG, then --verbose.
TEST(DaemonCli, LoggingFormatColoursAndFilter) {
  TempDir home;
  // Keep the daemon away from the real session: private directories, no X server.
  const EnvChanges base = {{"XDG_RUNTIME_DIR", home.str()},
                           {"XDG_CONFIG_HOME", home.str()},
                           {"HOME", home.str()},
                           {"DISPLAY", ":65000"}};
  // Takes its argument by value and adds the shared settings, so one run's variables never reach
  // the next.
  const auto with = [&](EnvChanges extra) {
    extra.insert(base.begin(), base.end());
    return extra;
  };
  // One or more blanks may precede the level, so a padded " INFO" matches as well as "ERROR".
  const std::regex line(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +(TRACE|DEBUG|INFO|WARN|ERROR) .*)");
  const auto plain = run_program({VINDLE_BIN, "daemon", "-c", "/nonexistent.lua", "-f"},
                                 with({{"NO_COLOR", "1"}, {"VINDLE_LOG", std::nullopt}}));
  // Stops the test here, because the search for escape bytes below would also succeed on empty
  // output.
  ASSERT_NE(plain.out.find("Starting vindle daemon"), std::string::npos) << plain.out;
  EXPECT_TRUE(std::regex_search(plain.out, line)) << plain.out;
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);

  const auto coloured = run_program({VINDLE_BIN, "daemon"}, with({{"NO_COLOR", ""}}));
  EXPECT_NE(coloured.out.find('\x1b'), std::string::npos) << coloured.out;

  // The variable wins over -v: at warn, the INFO start line must be missing.
  const auto warn_only =
      run_program({VINDLE_BIN, "-v", "daemon"}, with({{"NO_COLOR", "1"}, {"VINDLE_LOG", "warn"}}));
  EXPECT_EQ(warn_only.out.find("Starting vindle daemon"), std::string::npos) << warn_only.out;

  const auto invalid =
      run_program({VINDLE_BIN, "daemon"}, with({{"NO_COLOR", "1"}, {"VINDLE_LOG", "nonsense["}}));
  // A filter that cannot be parsed must not silence the log: INFO lines still appear.
  EXPECT_NE(invalid.out.find(" INFO Starting vindle daemon"), std::string::npos) << invalid.out;
}

}  // namespace
}  // namespace vindle::test
