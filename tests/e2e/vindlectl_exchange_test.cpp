// vindlectl's exchange with the daemon, through the real binary against scripted socket servers
// standing in for the daemon.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "support/child.hpp"
#include "support/other_user.hpp"
#include "support/scripted_socket_server.hpp"
#include "support/temp_dir.hpp"
#include "support/vindlectl.hpp"

namespace vindle::test {
namespace {

using namespace std::chrono_literals;

const std::string kAccepted = "{\"success\":true}\n";
const std::string kReadFailure = "Error: Failed to read response from vindle\n";
const std::string kParseFailure = "Error: Failed to parse response from vindle\n";

std::string connect_failure(const std::string& quoted_path) {
  return "Error: Failed to connect to vindle at " + quoted_path + ". Is vindle running?\n";
}

class VindlectlExchange : public testing::Test {
 protected:
  std::filesystem::path socket() const { return runtime_.path() / "vindle.sock"; }
  RunResult run(const std::vector<std::string>& args) {
    return run_vindlectl(args, runtime_.str());
  }

  TempDir runtime_;
};

struct RequestCase {
  std::vector<std::string> args;
  std::string line;
};

TEST_F(VindlectlExchange, EachSubcommandSendsItsOneRequestLine) {
  const std::vector<RequestCase> cases = {
      {{"show"}, R"({"command":"show"})"},
      {{"hide"}, R"({"command":"hide"})"},
      {{"toggle"}, R"({"command":"toggle"})"},
      {{"reload"}, R"({"command":"reload"})"},
      {{"quit"}, R"({"command":"quit"})"},
      {{"status"}, R"({"command":"status"})"},
      {{"update", "cpu"}, R"({"command":"update_module","module":"cpu"})"},
      {{"update", ""}, R"({"command":"update_module","module":""})"},
      {{"update", "--", "-x"}, R"({"command":"update_module","module":"-x"})"},
      {{"update", " Cpu "}, R"({"command":"update_module","module":" Cpu "})"},
      {{"update", "a\"b\\c\nd\x01 é"},
       R"({"command":"update_module","module":"a\"b\\c\nd\u0001 é"})"},
  };
  ScriptedSocketServer daemon(socket(), ServerScript::replying(kAccepted));
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.line << r.err;
    EXPECT_EQ(r.out, "OK\n") << c.line;
    EXPECT_EQ(r.err, "") << c.line;
    expected.push_back(c.line + "\n");
  }
  // Each transcript is everything the tool sent until it hung up: exactly one line.
  EXPECT_EQ(daemon.transcripts(cases.size()), expected);
}

struct ReplyCase {
  std::string reply;
  int status;
  std::string out;
  std::string err;
};

TEST_F(VindlectlExchange, RepliesAndWhatIsPrinted) {
  const std::string big_text(512 * 1024, 'x');
  const std::vector<ReplyCase> cases = {
      {kAccepted, 0, "OK\n", ""},
      {R"({"success":true,"data":null})"
       "\n",
       0, "OK\n", ""},
      {R"({"error":null,"success":true,"extra":[1,{"x":2}],"x":1,"x":2})"
       "\n",
       0, "OK\n", ""},
      {" \t{\"success\":true}\r\n", 0, "OK\n", ""},
      {"{\"success\":true}", 0, "OK\n", ""},  // no line feed: the end of the stream ends the line
      {"{\"success\":true}\nanything after the line", 0, "OK\n", ""},
      {R"({"success":true,"data":{"b":1,"a":[]}})"
       "\n",
       0, "{\n  \"a\": [],\n  \"b\": 1\n}\n", ""},
      {R"({"success":true,"data":{"z":{},"y":[1,"é\u0007"]}})"
       "\n",
       0, "{\n  \"y\": [\n    1,\n    \"é\\u0007\"\n  ],\n  \"z\": {}\n}\n", ""},
      {R"({"success":true,"data":"s"})"
       "\n",
       0, "\"s\"\n", ""},
      {R"({"success":true,"data":1.50})"
       "\n",
       0, "1.5\n", ""},
      {R"({"success":true,"data":1e2})"
       "\n",
       0, "100.0\n", ""},
      {R"({"success":true,"data":18446744073709551615})"
       "\n",
       0, "18446744073709551615\n", ""},
      {R"({"success":true,"data":")" + big_text + "\"}\n", 0, "\"" + big_text + "\"\n", ""},
      {R"([true,null,null])"
       "\n",
       0, "OK\n", ""},
      {R"([true,null,[2]])"
       "\n",
       0, "[\n  2\n]\n", ""},
      {R"({"success":false})"
       "\n",
       1, "", "Error: Unknown error\n"},
      {R"({"success":false,"error":null})"
       "\n",
       1, "", "Error: Unknown error\n"},
      {R"({"success":false,"error":"x","data":1})"
       "\n",
       1, "", "Error: x\n"},
      {R"([false,"Invalid command: oops at line 1 column 2",null])"
       "\n",
       1, "", "Error: Invalid command: oops at line 1 column 2\n"},
      {"", 1, "", kParseFailure},  // hangs up without a word
      {"\n", 1, "", kParseFailure},
      {"not json\n", 1, "", kParseFailure},
      {R"({"error":"x"})"
       "\n",
       1, "", kParseFailure},
      {R"({"success":true,"success":true})"
       "\n",
       1, "", kParseFailure},
      {R"({"success":true,"data":1,"data":2})"
       "\n",
       1, "", kParseFailure},
      {R"({"success":"true"})"
       "\n",
       1, "", kParseFailure},
      {R"({"success":false,"error":5})"
       "\n",
       1, "", kParseFailure},
      {R"({"success":true} x)"
       "\n",
       1, "", kParseFailure},
      {R"([true])"
       "\n",
       1, "", kParseFailure},
      {R"([true,null,null,null])"
       "\n",
       1, "", kParseFailure},
      {"true\n", 1, "", kParseFailure},
      {"\"OK\"\n", 1, "", kParseFailure},
      {"null\n", 1, "", kParseFailure},
      {R"({"success":true,"data":)" + std::string(100000, '[') + "\n", 1, "", kParseFailure},
      {"{\"success\":true,\"x\":\"\xff\"}\n", 1, "", kReadFailure},
      {R"({"success":true,"data":")" + std::string(2 << 20, 'x') + "\"}\n", 1, "", kReadFailure},
  };
  for (const auto& c : cases) {
    const auto label = c.reply.substr(0, 60);
    ScriptedSocketServer daemon(socket(), ServerScript::replying(c.reply));
    const auto r = run({"status"});
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// The daemon's backlog is full and it never accepts: the connect itself waits, and the deadline
// for the whole exchange, set before connecting, ends it.
TEST_F(VindlectlExchange, ADaemonThatNeverAcceptsCannotHoldTheTool) {
  const auto address = [&] {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, socket().c_str());
    return a;
  }();
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_EQ(bind(listener, raw, sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(connect(filler, raw, sizeof address), 0);  // takes the one place in the backlog
  const auto r = run({"status"});
  close(filler);
  close(listener);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, connect_failure("\"" + socket().string() + "\""));
}

TEST_F(VindlectlExchange, OutputThatCannotBeWrittenIsAFailure) {
  ScriptedSocketServer daemon(socket(), ServerScript::replying(kAccepted));
  const auto r = run_program({"/bin/sh", "-c", "exec \"$0\" status >/dev/full", VINDLECTL_BIN},
                             {{"XDG_RUNTIME_DIR", runtime_.str()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: No space left on device (os error 28)\n");
}

// A reply that is valid up to a nesting far deeper than any real reply is refused rather than
// printed: printing it back would have to descend through every level.
TEST_F(VindlectlExchange, DeeplyNestedDataIsRefused) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  ScriptedSocketServer daemon(socket(),
                              ServerScript::replying(R"({"success":true,"data":)" + deep + "}\n"));
  const auto r = run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kParseFailure);
}

TEST_F(VindlectlExchange, ADaemonThatNeverAnswersCannotHoldTheTool) {
  ScriptedSocketServer daemon(socket(), ServerScript::silent());
  const auto r = run({"reload"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kReadFailure);
  EXPECT_EQ(daemon.transcripts(1), std::vector<std::string>{"{\"command\":\"reload\"}\n"});
}

// Each byte comes well within any per-read time-out, but the line never ends: only a deadline
// for the whole exchange ends the run.
TEST_F(VindlectlExchange, ADaemonAnsweringOneByteAtATimeCannotHoldTheTool) {
  ScriptedSocketServer daemon(socket(), ServerScript::trickling(std::string(400, ' '), 50ms));
  const auto r = run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kReadFailure);
}

TEST_F(VindlectlExchange, AReplyArrivingOneByteAtATimeIsRead) {
  ScriptedSocketServer daemon(socket(), ServerScript::trickling(kAccepted, 5ms));
  const auto r = run({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK\n");
}

// The daemon hangs up before reading: the write or the read fails (a peer that leaves unread
// bytes behind resets the connection), and the tool reports it rather than dying of SIGPIPE.
TEST_F(VindlectlExchange, ADaemonHangingUpAtOnceIsAFailureNotASignal) {
  ScriptedSocketServer daemon(socket(), ServerScript::closing());
  for (const auto& module : {std::string("cpu"), std::string(120 * 1024, 'm')}) {
    const auto r = run({"update", module});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err == kParseFailure || r.err == kReadFailure ||
                r.err == "Error: Broken pipe (os error 32)\n" ||
                r.err == "Error: Connection reset by peer (os error 104)\n")
        << r.err;
  }
}

TEST_F(VindlectlExchange, SocketPathFollowsTheRuntimeDirectory) {
  ScriptedSocketServer daemon(socket(), ServerScript::replying(kAccepted));
  EXPECT_EQ(run_vindlectl({"show"}, runtime_.str() + "/").out, "OK\n");
  // A relative value names the socket relative to the working directory.
  EXPECT_EQ(run_vindlectl({"hide"}, {{"XDG_RUNTIME_DIR", "."}}, runtime_.str()).out, "OK\n");
  EXPECT_EQ(daemon.transcripts(2),
            (std::vector<std::string>{"{\"command\":\"show\"}\n", "{\"command\":\"hide\"}\n"}));
}

TEST_F(VindlectlExchange, NoDaemonToConnectTo) {
  const auto quoted = "\"" + socket().string() + "\"";
  auto r = run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, connect_failure(quoted));

  make_stale_socket(socket());  // a file left by a daemon that is gone
  r = run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, connect_failure(quoted));

  // The path in the message is quoted with its quotation marks and backslashes escaped.
  const auto odd = runtime_.str() + "/a\"b\\c";
  r = run_vindlectl({"status"}, odd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, connect_failure("\"" + runtime_.str() + "/a\\\"b\\\\c/vindle.sock\""));
}

// A path too long for a Unix socket address is refused, never cut short: the shortened path
// could name another socket, as it does here.
TEST_F(VindlectlExchange, ASocketPathTooLongIsRefusedNotCutShort) {
  const std::string long_dir = runtime_.str() + "/" + std::string(120, 'n');
  const std::string full = long_dir + "/vindle.sock";
  ASSERT_GT(full.size(), sizeof(sockaddr_un::sun_path));
  ScriptedSocketServer impostor(full.substr(0, sizeof(sockaddr_un::sun_path) - 1),
                                ServerScript::replying(kAccepted));
  const auto r = run_vindlectl({"status"}, long_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, connect_failure("\"" + full + "\""));
}

// Without a usable XDG_RUNTIME_DIR (unset, empty, not UTF-8) the socket is in the daemon's own
// directory in /tmp, /tmp/vindle-<uid>. The tool runs as a user of this test alone, so that the
// directory is the test's own.
TEST(VindlectlFallback, WithoutAUsableRuntimeDirectoryTheSocketIsInTheDaemonsDirectory) {
  if (!OtherUser::available()) GTEST_SKIP() << "running as another user needs root";
  const OtherUser user;
  const auto socket = user.daemon_dir() / "vindle.sock";
  const auto run = [&](const std::optional<std::string>& runtime) {
    return run_program(user.command({VINDLECTL_BIN, "show"}), {{"XDG_RUNTIME_DIR", runtime}});
  };

  // No directory yet: no daemon, and the tool does not make one.
  const auto missing = run(std::nullopt);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, connect_failure("\"" + socket.string() + "\""));
  EXPECT_FALSE(std::filesystem::exists(user.daemon_dir()));

  user.make_daemon_dir();
  ScriptedSocketServer daemon(socket, ServerScript::replying(kAccepted));
  user.give(socket);  // connecting takes write permission on the socket file
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>(), {""}, {"/run/\xff"}}) {
    const auto r = run(runtime);
    EXPECT_EQ(r.out, "OK\n") << r.err;
  }
  EXPECT_EQ(daemon.transcripts(3), std::vector<std::string>(3, "{\"command\":\"show\"}\n"));
}

// Anyone can make /tmp/vindle-<uid> first: the tool refuses a directory that is not the user's
// own and private, before it connects to anything in it.
TEST(VindlectlFallback, APlantedDirectoryIsRefused) {
  if (!OtherUser::available()) GTEST_SKIP() << "running as another user needs root";
  for (const auto how : OtherUser::kPlanted) {
    SCOPED_TRACE(static_cast<int>(how));
    const OtherUser user;
    const std::string what = user.plant_daemon_dir(how);
    std::optional<ScriptedSocketServer> impostor;
    if (std::filesystem::is_directory(user.daemon_dir())) {
      impostor.emplace(user.daemon_dir() / "vindle.sock", ServerScript::replying(kAccepted));
    }
    const auto r =
        run_program(user.command({VINDLECTL_BIN, "quit"}), {{"XDG_RUNTIME_DIR", std::nullopt}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + user.daemon_dir().string() +
                         " is not a private directory of this user: " + what +
                         " (set XDG_RUNTIME_DIR to a directory of your own, or have the "
                         "directory removed)\n");
    if (impostor) {
      EXPECT_TRUE(impostor->transcripts(1, 200ms).empty()) << "the tool connected";
    }
  }
}

// Reads one byte from `fd`, waiting at most `timeout`.
std::optional<char> read_byte(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  if (poll(&p, 1, static_cast<int>(timeout.count())) != 1 || read(fd, &byte, 1) != 1) {
    return std::nullopt;
  }
  return byte;
}

// Anyone can plant a socket in a shared directory: a server run by another user (not root) is
// not believed, and the tool sends it nothing.
TEST_F(VindlectlExchange, ADaemonOfAnotherUserIsNotBelieved) {
  if (geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket().c_str());
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  // Only system calls in the child: the parent has threads. The listening socket carries the
  // credentials it had at listen().
  const ChildProcess child(fork_call(
      [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            !become_user(65534) || listen(fd, 1) != 0 || write(report[1], "L", 1) != 1) {
          return 1;
        }
        const int connection = accept(fd, nullptr, nullptr);
        char buffer[256];
        const char got = read(connection, buffer, sizeof buffer) > 0 ? 'Y' : 'N';
        send(connection, kAccepted.data(), kAccepted.size(), MSG_NOSIGNAL);
        return write(report[1], &got, 1) == 1 ? 0 : 1;
      },
      SIGKILL));
  close(report[1]);
  ASSERT_EQ(read_byte(report[0], 10s), 'L');

  const auto r = run({"quit"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, connect_failure("\"" + socket().string() + "\""));
  EXPECT_EQ(read_byte(report[0], 10s), 'N');
  close(report[0]);
}

}  // namespace
}  // namespace vindle::test
