// The i3 IPC client against a fake window manager: socket discovery, fetches, switches and
// the servers it refuses.

#include "modules/i3/client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fake_i3_server.hpp"
#include "support/foreign_listener.hpp"
#include "support/full_backlog.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace vindle::modules::i3 {
namespace {

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;
using test::FakeI3Server;
using test::i3_message;
using test::i3_workspace_json;

// A backslash goes in front of quotes and backslashes and nothing else is altered, so the two
// characters \" come out as four. A semicolon needs no escape, because inside the quotes i3 takes
// it as part of the name and not as the start of another command. Quoting also keeps a workspace
// called next apart from the i3 keyword.
TEST(I3SwitchCommand, NameIsQuotedAndEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"1", R"(workspace "1")"},
      {"next", R"(workspace "next")"},
      {"a;b", R"(workspace "a;b")"},
      {"x; exec touch /tmp/m", R"(workspace "x; exec touch /tmp/m")"},
      {R"(say "hi")", R"(workspace "say \"hi\"")"},
      {R"(back\slash)", R"(workspace "back\\slash")"},
      {R"(\")", R"(workspace "\\\"")"},
      {"", R"(workspace "")"},
  };
  for (const auto& [name, command] : cases) EXPECT_EQ(switch_command(name), command) << name;
}

// The order is I3SOCK, SWAYSOCK, vyx-i3.sock under XDG_RUNTIME_DIR, then the shared path. Plain
// empty files are enough here, since discovery looks at whether a path exists and does not connect
// to it.
TEST(I3Discovery, FirstExistingCandidateInOrder) {
  test::TempDir dir;
  const auto i3sock = dir.write("i3sock", "");
  const auto swaysock = dir.write("swaysock", "");
  const auto runtime = dir.path() / "run";
  dir.write("run/vyx-i3.sock", "");
  const auto shared = dir.write("shared.sock", "");
  const auto missing = dir.path() / "missing";
  const auto not_utf8 = dir.write("bad\xff", "");  // exists, but its name is not UTF-8

  using Env = std::optional<std::string>;
  struct Case {
    Env i3sock, swaysock, runtime;
    bool shared_exists;
    std::optional<Socket> found;
  };
  // In the third case I3SOCK is empty and SWAYSOCK names a missing file, so the runtime
  // directory's socket wins even though the shared one exists. The flag in Socket is true just for
  // the shared path; it is what later makes the client check who runs the server.
  const Case cases[] = {
      {i3sock, swaysock, runtime, true, Socket{i3sock, false}},
      {missing, swaysock, runtime, true, Socket{swaysock, false}},
      {"", missing, runtime, true, Socket{runtime / "vyx-i3.sock", false}},
      {not_utf8, std::nullopt, std::nullopt, true, Socket{shared, true}},
      {std::nullopt, std::nullopt, missing, true, Socket{shared, true}},
      {std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    test::ScopedEnv e1("I3SOCK", c.i3sock), e2("SWAYSOCK", c.swaysock),
        e3("XDG_RUNTIME_DIR", c.runtime);
    // A new capture for each case, because the case without a socket compares the complete list of
    // messages and would fail on any left from an earlier round.
    log::Capture capture;
    // Passing the missing path as the shared candidate stands in for a machine without the
    // fallback socket, so the test does not depend on what the real shared location holds.
    const auto found = discover_socket(socket_candidates(c.shared_exists ? shared : missing));
    EXPECT_EQ(found, c.found) << c.i3sock.value_or("-");
    if (c.found) {
      EXPECT_TRUE(capture.has(info, "Workspaces: using socket \"" + c.found->path.string() + "\""));
    } else {
      EXPECT_EQ(capture.messages(),
                std::vector<std::string>{"Workspaces: no i3-compatible socket found!"});
    }
  }
}

// Runs fetch_workspaces against a fake server on a socket of its own. The tests set the server's
// reply, call fetch() and then look at the shared list, its generation counter and the captured
// log.
class I3Fetch : public ::testing::Test {
 protected:
  void fetch() { fetch_workspaces(Socket{server.path(), false}, list); }
  std::vector<Workspace> entries() const { return list.get().entries; }
  std::uint64_t generation() const { return list.get().generation; }
  // Puts a known list in place before a fetch that must leave it alone.
  void seed() {
    list.with([](WorkspaceList& shared) {
      // No reply in these tests has a workspace named "old", so a list that was replaced by
      // mistake cannot pass for the seeded one.
      shared.entries = {Workspace{"old", 1, WorkspaceState::Focused}};
    });
  }

  // Must stay above the server: the server's path is built from it during construction, and
  // members are destroyed in reverse order, so the directory outlives the socket inside it.
  test::TempDir dir;
  FakeI3Server server{dir.path() / "i3.sock"};
  SharedWorkspaceList list;
  log::Capture capture;
};

TEST_F(I3Fetch, ReplacesListSortedByNumberKeepingReplyOrderOnTies) {
  server.set_workspaces("[" + i3_workspace_json(10, "10", false, false, false) + "," +
                        i3_workspace_json(2, "2", true, true, false) + "," +
                        i3_workspace_json(-1, "b", false, false, true) + "," +
                        i3_workspace_json(1, "1", true, false, false) + "," +
                        i3_workspace_json(-1, "a", false, true, true) + "]");
  fetch();
  // Sorting goes by number alone and is stable: "b" stays ahead of "a" because both are -1 and the
  // reply had them in that order. "a" is focused as well as urgent and ends up Urgent.
  const std::vector<Workspace> expected = {
      {"b", -1, WorkspaceState::Urgent},  {"a", -1, WorkspaceState::Urgent},
      {"1", 1, WorkspaceState::Visible},  {"2", 2, WorkspaceState::Focused},
      {"10", 10, WorkspaceState::Hidden},
  };
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(generation(), 1u);
  // The raw focused flags, in reply order.
  EXPECT_TRUE(capture.has(info, R"(Parsed workspaces from JSON, focused: ["2", "a"])"));
  EXPECT_EQ(server.count(kGetWorkspaces), 1u);

  fetch();  // the same list again is no change
  EXPECT_EQ(generation(), 1u);
  // An empty array is a valid reply, unlike a broken one: it clears the list and counts as a
  // change, so the generation goes from 1 to 2.
  server.set_workspaces("[]");
  fetch();
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(generation(), 2u);
}

TEST_F(I3Fetch, RawResponseLogIsCutOnACharacterBoundary) {
  // 300 bytes: the three-byte "€" takes bytes 199 to 201.
  const std::string head = R"([{"num":1,"name":")";
  // Head and filler together take bytes 0 to 198, which puts the first byte of the "€" at 199. The
  // logged text is expected to stop right there instead of splitting the character.
  std::string name(199 - head.size(), 'n');
  name += "\u20ac";
  std::string json = head + name + R"(","visible":true,"focused":true,"urgent":false,"output":")";
  // The 3 taken off are the closing quote, brace and bracket, so the padding in the output field
  // brings the whole reply to exactly 300 bytes.
  json += std::string(300 - json.size() - 3, 'o') + "\"}]";
  ASSERT_EQ(json.size(), 300u);
  server.set_workspaces(json);
  fetch();
  EXPECT_TRUE(capture.has(info, "GET_WORKSPACES raw response (300 bytes): " + json.substr(0, 199)));
  // Shortening applies to the log line alone; the parsed name still has its "€".
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].name, name);
}

TEST_F(I3Fetch, BadRepliesLeaveTheListAlone) {
  const std::string good = i3_workspace_json(1, "1", true, true, false);
  struct Case {
    std::string reply;
    std::string warning;  // empty: the fetch ends without a word
  };
  // The first reply has one good record and one without "urgent", and the good one must not get
  // through. Cutting at 20 bytes leaves the 14-byte header and 6 bytes of payload. The two length
  // cases announce 4294967295 and 1048577 bytes, the latter one more than 1 MiB with just 1000
  // sent. A header cut short, here 4 bytes of 14, is warned about, while a payload cut short is
  // not.
  const Case cases[] = {
      {i3_message(1, "[" + good +
                         R"(,{"num":2,"name":"2","visible":true,"focused":false,)"
                         R"("output":"o"}])"),
       "Failed to parse workspaces JSON: "},
      {"i4-ipc" + i3_message(1, "[" + good + "]").substr(6), ""},  // wrong magic
      {i3_message(1, "[\xff]"), ""},                               // not UTF-8
      {i3_message(1, "[" + good + "]").substr(0, 20), ""},         // payload cut short
      // An absurd announced length is refused before anything is allocated.
      {std::string("i3-ipc\xff\xff\xff\xff\x01\0\0\0", 14), ""},
      {std::string("i3-ipc\x01\0\x10\0\x01\0\0\0", 14) + std::string(1000, ' '), ""},
      {"i3-i", "Failed to read GET_WORKSPACES header: "},
  };
  for (const Case& c : cases) {
    seed();
    // The capture belongs to the fixture and lives through the whole loop, so a warning from the
    // previous case would otherwise be counted for this one.
    capture.clear();
    server.set_raw_reply(c.reply);
    fetch();
    EXPECT_EQ(entries(), (std::vector<Workspace>{{"old", 1, WorkspaceState::Focused}}))
        << c.warning;
    bool warned = false;
    // Only the level matters here: a silent case may still log at other levels, but not a warning.
    for (const auto& record : capture.records()) warned |= record.level == warn;
    EXPECT_EQ(warned, !c.warning.empty()) << c.reply.size();
    if (!c.warning.empty()) {
      EXPECT_TRUE(capture.contains(c.warning));
    }
  }
}

// The fetch can return only because the client limits how long it waits for the header. A timeout
// gives the same warning as a header cut short, and the seeded entry stays.
TEST_F(I3Fetch, HungServerTimesOut) {
  seed();
  server.set_hang(true);
  fetch();
  EXPECT_TRUE(capture.contains("Failed to read GET_WORKSPACES header: "));
  EXPECT_EQ(entries().size(), 1u);
}

// The directory exists but the socket file does not, so connecting fails with ENOENT. Both calls
// log a warning and return normally; an exception from either would fail the test.
TEST(I3Connect, FailuresAreLogged) {
  test::TempDir dir;
  SharedWorkspaceList list;
  log::Capture capture;
  const Socket nowhere{dir.path() / "nothing.sock", false};
  fetch_workspaces(nowhere, list);
  switch_workspace(nowhere, "1");
  EXPECT_TRUE(capture.has(
      warn, "Failed to connect for GET_WORKSPACES: No such file or directory (os error 2)"));
  EXPECT_TRUE(capture.has(
      warn, "Failed to connect for workspace switch: No such file or directory (os error 2)"));
}

TEST(I3Switch, SendsTheQuotedCommandAndReadsTheReply) {
  test::TempDir dir;
  FakeI3Server server(dir.path() / "i3.sock");
  log::Capture capture;
  switch_workspace(Socket{server.path(), false}, R"(x"; exec touch m)");
  // Asserted rather than expected, because the next check indexes the first command and must not
  // run on an empty list.
  ASSERT_TRUE(test::wait_until([&] { return server.commands().size() == 1; }));
  EXPECT_EQ(server.commands()[0], R"(workspace "x\"; exec touch m")");
  EXPECT_TRUE(
      capture.has(debug, R"(Sent workspace switch command: workspace "x\"; exec touch m")"));
}

// The switch runs on the bar's main thread: a server that never accepts cannot hold it.
TEST(I3Switch, ServerThatNeverAcceptsIsGivenUp) {
  test::TempDir dir;
  const auto path = dir.path() / "i3.sock";
  const test::FullBacklogListener listener(path);
  // With room left in the backlog the connection would succeed and the test would prove nothing
  // about giving up. On Linux a Unix socket connect that cannot wait for a full backlog any longer
  // fails with EAGAIN, the error expected below.
  ASSERT_TRUE(listener.full());
  log::Capture capture;
  switch_workspace(Socket{path, false}, "1");
  EXPECT_TRUE(
      capture.has(warn, "Failed to connect for workspace switch: " + os_error_text(EAGAIN)));
}

// A server owned by another user behind the shared fallback path is refused; the same server
// named by the user's own variables is used.
TEST(I3Connect, SharedFallbackRequiresOurOwnOrRootServer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  test::TempDir dir;
  const auto path = dir.path() / "vyx-i3.sock";
  const test::ForeignListener foreign(path, 65534);
  ASSERT_TRUE(foreign.ready());

  SharedWorkspaceList list;
  log::Capture capture;
  // Both fetches use the same path and server and differ just in the flag. With true, the server's
  // uid 65534 is compared with ours and root's, and the connection is refused before any reply is
  // awaited.
  fetch_workspaces(Socket{path, true}, list);
  EXPECT_TRUE(
      capture.contains("Failed to connect for GET_WORKSPACES: the server runs as uid 65534"));
  EXPECT_TRUE(capture.contains("neither ours nor root"));
  // Needed for the negative check below, which would otherwise find the refusal logged by the
  // first fetch.
  capture.clear();
  fetch_workspaces(Socket{path, false}, list);
  EXPECT_FALSE(capture.contains("Failed to connect"));
  // Failing at the header shows that the second fetch got past connecting and the owner check.
  EXPECT_TRUE(capture.contains("Failed to read GET_WORKSPACES header: "));
}

}  // namespace
}  // namespace vindle::modules::i3
