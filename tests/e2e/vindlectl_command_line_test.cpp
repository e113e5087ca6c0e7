// vindlectl's command line, through the real binary: statuses, where the text goes, and that a
// usage error never reaches the daemon.

#include <gtest/gtest.h>

#include "support/command_line_case.hpp"
#include "support/scripted_socket_server.hpp"
#include "support/temp_dir.hpp"
#include "support/vindlectl.hpp"

namespace vindle::test {
namespace {

// The table drives the real binary once per row, and a row passes on its exit status, the stream
// and the text expected there. The texts can be fragments: `help update` has two rows, one looking
// for the description of its argument and one for its placeholder.
TEST(VindlectlCommandLine, StatusesAndWhereTheTextGoes) {
  // A bare `--` ends the options, so what follows it is judged as a subcommand: `-- -x` is
  // reported as the subcommand '-x', while `-x extra` is reported as the option '-x'. Help and
  // version rows exit 0 on standard output; usage errors, including no arguments at all, exit 2 on
  // standard error.
  const std::vector<CommandLineCase> cases = {
      {{}, 2, Stream::Err, "Control tool for vindle"},
      {{"--help"}, 0, Stream::Out, "Control tool for vindle"},
      {{"-h"}, 0, Stream::Out, "Gracefully quit the daemon"},
      {{"help"}, 0, Stream::Out, "Print this message or the help of the given subcommand(s)"},
      {{"help", "update"}, 0, Stream::Out, "Module name to update"},
      {{"help", "update"}, 0, Stream::Out, "MODULE"},
      {{"update", "--help"}, 0, Stream::Out, "Module name to update"},
      {{"show", "-h"}, 0, Stream::Out, "Show the bar"},
      {{"--version"}, 0, Stream::Out, "vindlectl 0.2.0"},
      {{"-V"}, 0, Stream::Out, "vindlectl 0.2.0"},
      {{"show", "--version"}, 2, Stream::Err, "--version"},
      {{"update"}, 2, Stream::Err, "module"},
      {{"update", "a", "b"}, 2, Stream::Err, "b"},
      {{"update", "-x"}, 2, Stream::Err, "error: "},
      {{"update", "\xff"}, 2, Stream::Err, "UTF-8"},
      {{"show", "x"}, 2, Stream::Err, "x"},
      {{"show", "hide"}, 2, Stream::Err, "hide"},
      {{"Show"}, 2, Stream::Err, "error: the subcommand 'Show' wasn't recognized\n"},
      {{"sho"}, 2, Stream::Err, "error: the subcommand 'sho' wasn't recognized\n"},
      {{"sho", "show"}, 2, Stream::Err, "sho"},
      {{""}, 2, Stream::Err, "error: the subcommand '' wasn't recognized\n"},
      {{"--", "sho"}, 2, Stream::Err, "error: the subcommand 'sho' wasn't recognized\n"},
      {{"--", "-x"}, 2, Stream::Err, "error: the subcommand '-x' wasn't recognized\n"},
      {{"--"}, 2, Stream::Err, "error: a subcommand is required but one was not provided\n"},
      {{"--bogus"}, 2, Stream::Err, "error: the option '--bogus' wasn't recognized\n"},
      {{"-x", "extra"}, 2, Stream::Err, "error: the option '-x' wasn't recognized\n"},
      {{"--bogus", "show"}, 2, Stream::Err, "--bogus"},
      {{"help", "nosuch"}, 2, Stream::Err, "nosuch"},
      {{"help", "update", "extra"}, 2, Stream::Err, "extra"},
  };
  TempDir runtime;
  // One server listens through the whole table, so that a usage error which did connect would
  // leave a transcript behind.
  ScriptedSocketServer daemon(runtime.path() / "vindle.sock",
                              ServerScript::replying("{\"success\":true}\n"));
  for (const auto& c : cases) {
    expect_outcome(c, run_vindlectl(c.args, runtime.str()));
  }
  // The server takes connections in order: had any run above connected, its line would come
  // before this one.
  const auto last = run_vindlectl({"status"}, runtime.str());
  EXPECT_EQ(last.out, "OK\n");
  // Had `show x` been sent in spite of its extra word, for example, the first transcript would be
  // its line and not the one for `status`.
  EXPECT_EQ(daemon.transcripts(1), std::vector<std::string>{"{\"command\":\"status\"}\n"});
}

// A word the tool cannot place is named, and the program's help follows it; nothing says a
// subcommand is missing when one was given.
TEST(VindlectlCommandLine, UnknownWordsAreNamed) {
  TempDir runtime;
  // The expected help is taken from the tool itself, so rewording it does not break this test.
  const auto help = run_vindlectl({"--help"}, runtime.str()).out;
  // Each argument list needs at least one word, because `args.front()` labels the failures.
  for (const auto& [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"sho"}, "error: the subcommand 'sho' wasn't recognized\n"},
           {{"--bogus"}, "error: the option '--bogus' wasn't recognized\n"},
           {{"-q"}, "error: the option '-q' wasn't recognized\n"},
       }) {
    const auto r = run_vindlectl(args, runtime.str());
    EXPECT_EQ(r.status, 2) << args.front();
    // The whole of standard error is compared: the error line, an empty line, then the same text
    // `--help` prints.
    EXPECT_EQ(r.err, error + "\n" + help) << args.front();
    EXPECT_EQ(r.err.find("A subcommand is required"), std::string::npos);
  }
}

TEST(VindlectlCommandLine, HelpListsEverySubcommandInOrder) {
  TempDir runtime;
  const auto r = run_vindlectl({"--help"}, runtime.str());
  ASSERT_EQ(r.status, 0);
  std::size_t at = 0;
  for (const char* about :
       {"Show the bar", "Hide the bar", "Toggle bar visibility", "Reload configuration",
        "Gracefully quit the daemon", "Get bar status", "Force update a specific module",
        "Print this message or the help of the given subcommand(s)"}) {
    // Each search starts where the previous text was found, so order matters: were "Hide the bar"
    // printed above "Show the bar", the search for it would end in npos.
    const auto found = r.out.find(about, at);
    // This has to stop the test, since npos carried into `at` would make the later searches fail
    // as well.
    ASSERT_NE(found, std::string::npos) << about << "\n" << r.out;
    at = found;
  }
  // `help` with nothing after it prints the same.
  EXPECT_EQ(run_vindlectl({"help"}, runtime.str()).out, r.out);
}

}  // namespace
}  // namespace vindle::test
