// The bounded Unix-socket client against real sockets: connecting never waits, one deadline
// bounds the exchange, a stop ends a wait, replies are capped.

#include "util/unix_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/full_backlog.hpp"
#include "support/scripted_socket_server.hpp"
#include "support/temp_dir.hpp"

namespace vindle {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ScriptedSocketServer;
using test::ServerScript;

// The errno and text a call of `body` fails with.
template <class F>
std::pair<int, std::string> failure_of(F&& body) {
  try {
    body();
  } catch (const SocketError& e) {
    return {e.code(), e.what()};
  }
  // Reached only when nothing was thrown. The failure is recorded without ending the test, and -1
  // is no errno, so the caller's comparison fails too.
  ADD_FAILURE() << "no SocketError";
  return {-1, ""};
}

// Each test gets its own temporary directory, so socket paths never clash between tests. A
// deadline is a fixed point in time, counted from the call of in(), not a fresh allowance for each
// operation.
class UnixClientTest : public ::testing::Test {
 protected:
  std::filesystem::path socket() const { return dir_.path() / "server.sock"; }
  static Deadline in(std::chrono::milliseconds time) { return Clock::now() + time; }

  test::TempDir dir_;
};

TEST_F(UnixClientTest, ConnectingNeverWaits) {
  const auto missing = failure_of([&] { UnixClient(socket(), in(10s)); });
  EXPECT_EQ(missing, std::make_pair(ENOENT, std::string("No such file or directory (os error 2)")));
  // A Unix socket address holds 108 bytes of path on Linux, so a name of 120 characters cannot
  // fit.
  const auto too_long =
      failure_of([&] { UnixClient(dir_.path() / std::string(120, 'x'), in(10s)); });
  EXPECT_EQ(too_long.first, ENAMETOOLONG);

  // With no room in the backlog a connect would wait however long the deadline allows.
  const test::FullBacklogListener listener(socket());
  ASSERT_TRUE(listener.full());
  // The bound of 10s is half the deadline: a connect that waited for room until its 20s were over
  // would fail here, while a slow machine still has time to spare.
  const auto start = Clock::now();
  const auto full = failure_of([&] { UnixClient(socket(), in(20s)); });
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(full,
            std::make_pair(EAGAIN, std::string("Resource temporarily unavailable (os error 11)")));
}

TEST_F(UnixClientTest, OneLineOfTheReplyIsRead) {
  ScriptedSocketServer server(socket(), ServerScript::replying("first\nsecond\n"));
  {
    UnixClient client(socket(), in(10s));
    EXPECT_EQ(client.foreign_peer(), std::nullopt);  // a server of our own
    EXPECT_TRUE(client.send_all("request\n"));
    // The old content must be replaced, not appended to. The line keeps its newline, and "second"
    // stays out of it.
    std::string line = "old";
    EXPECT_TRUE(client.read_line(line, 64));
    EXPECT_EQ(line, "first\n");
  }
  // The client's scope has ended, so its connection is closed before the transcript is compared.
  EXPECT_EQ(server.transcripts(1), std::vector<std::string>{"request\n"});
}

TEST_F(UnixClientTest, RepliesAreCappedAndTheirEndIsSeen) {
  struct Case {
    std::string reply;
    std::size_t cap;
    std::string line;     // what read_line gives...
    std::string failure;  // ...or how it fails
  };
  // The cap counts the newline: "0123456789\n" is 11 bytes, so it passes at 11 and fails at 10.
  // The end of the stream also ends a line, so an unterminated reply is given as it stands and an
  // empty one gives an empty line.
  const Case cases[] = {
      {"unterminated", 64, "unterminated", ""},
      {"", 64, "", ""},
      {"0123456789\n", 11, "0123456789\n", ""},
      {"0123456789\n", 10, "", "reply longer than 10 bytes"},
      {std::string(100000, 'x'), 64 * 1024, "", "reply longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    ScriptedSocketServer server(socket(), ServerScript::replying(c.reply));
    UnixClient client(socket(), in(10s));
    ASSERT_TRUE(client.send_all("go\n"));
    std::string line;
    if (c.failure.empty()) {
      EXPECT_TRUE(client.read_line(line, c.cap));
      EXPECT_EQ(line, c.line);
    } else {
      EXPECT_EQ(failure_of([&] { client.read_line(line, c.cap); }).second, c.failure);
    }
  }
  // Three bytes come where four are wanted. Unlike read_line, read_exact takes an early end as an
  // error, with code 0 because no system call failed.
  ScriptedSocketServer server(socket(), ServerScript::replying("abc"));
  UnixClient client(socket(), in(10s));
  ASSERT_TRUE(client.send_all("go\n"));
  char bytes[4];
  EXPECT_EQ(failure_of([&] { client.read_exact(bytes, sizeof bytes); }),
            std::make_pair(0, std::string("unexpected end of file")));
}

TEST_F(UnixClientTest, TheDeadlineBoundsTheWholeExchange) {
  // Eleven bytes sent 20ms apart need about 200ms, far more than the 60ms that began before the
  // connect. A timeout renewed with each byte would let the whole line through.
  ScriptedSocketServer server(socket(), ServerScript::trickling("slow reply\n", 20ms));
  UnixClient client(socket(), in(60ms));
  ASSERT_TRUE(client.send_all("go\n"));
  std::string line;
  // Every byte comes well within the deadline; all of them do not.
  EXPECT_EQ(failure_of([&] { client.read_line(line, 64); }).first, EAGAIN);
}

TEST_F(UnixClientTest, AStopEndsAWait) {
  ScriptedSocketServer server(socket(), ServerScript::silent());
  StopSignal stop;
  // With no deadline and a silent server, only the stop can end the reads below. The signal is
  // declared before the client, so it outlives the pointer handed over.
  UnixClient client(socket(), std::nullopt, &stop);
  ASSERT_TRUE(client.send_all("go\n"));
  stop.request_stop();
  std::string line;
  // A stop is reported as false and not as a SocketError. It stays requested, so the second read
  // ends the same way.
  EXPECT_FALSE(client.read_line(line, 64));
  char byte;
  EXPECT_FALSE(client.read_exact(&byte, 1));
}

}  // namespace
}  // namespace vindle
