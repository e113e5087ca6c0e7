// Control commands sent to the real daemon over its socket, seen as map state and in its log.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "daemon_helpers.hpp"
#include "support/vindlectl.hpp"

namespace vindle::test {
namespace {

// What the daemon did about commands, from its log: each command's INFO line, and "draw" for
// each frame that an exposure of the bar did not cause (the server exposes a bar whenever it is
// mapped, and an exposure draws right after its own line unless a later frame painted over it).
std::vector<std::string> command_trace(const std::vector<std::string>& lines) {
  std::vector<std::string> trace;
  int exposures = 0;
  for (const auto& line : lines) {
    if (contains(line, kExposed)) {
      ++exposures;
    } else if (contains(line, kExposureCovered)) {
      --exposures;
    } else if (contains(line, "Drew bar with")) {
      if (exposures > 0) {
        --exposures;
      } else {
        trace.push_back("draw");
      }
    } else if (const auto at = line.find(" INFO IPC: "); at != std::string::npos) {
      trace.push_back(line.substr(at + 6));
    }
  }
  return trace;
}

std::string show(const std::vector<std::string>& trace) {
  std::string out;
  for (const auto& t : trace) out += "  " + t + "\n";
  return out;
}

class DaemonCommands : public ::testing::Test {
 protected:
  void start(std::string_view extra_fields = {}) {
    ASSERT_TRUE(starts_drawing(daemon_, quiet_bar(extra_fields)));
    bar_ = wait_for_shown_bar(conn_.get());
    ASSERT_NE(bar_, 0u) << daemon_.dump();
    // The exposure of the newly mapped bar is answered: commands sent now share no frame with it.
    ASSERT_TRUE(wait_until([&] { return exposure_answered(daemon_.lines()); })) << daemon_.dump();
  }

  void send(std::string_view command, std::string_view more = {}) {
    const auto request = fmt::format(R"({{"command":"{}"{}}})", command, more);
    EXPECT_EQ(daemon_.request(request), kOk) << request;
  }

  // Waits until the trace has `size` entries, then returns it.
  std::vector<std::string> trace(std::size_t size) {
    return trace_until([&](const auto& t) { return t.size() >= size; });
  }

  // Waits until the trace holds `count` commands, however many frames came between them (the
  // commands of one send may land on one tick or on two), then returns it.
  std::vector<std::string> trace_with_commands(std::size_t count) {
    return trace_until([&](const auto& t) {
      return static_cast<std::size_t>(std::count_if(
                 t.begin(), t.end(), [](const auto& entry) { return entry != "draw"; })) >= count;
    });
  }

  template <class Done>
  std::vector<std::string> trace_until(const Done& done) {
    std::vector<std::string> t;
    wait_until([&] {
      t = command_trace(daemon_.lines());
      return done(t);
    });
    return t;
  }

  bool wait_mapped(bool mapped) {
    return wait_for_map_state(conn_.get(), bar_,
                              mapped ? XCB_MAP_STATE_VIEWABLE : XCB_MAP_STATE_UNMAPPED);
  }

  XvfbServer x_;
  x11::XcbConnectionPtr conn_ = x_.connect();
  DaemonProcess daemon_{x_.display()};
  xcb_window_t bar_ = 0;
};

// Show and hide act only when they change something, toggle alternates, and a hidden bar is
// never drawn.
TEST_F(DaemonCommands, ShowHideAndToggleMapAndUnmapTheBar) {
  ASSERT_NO_FATAL_FAILURE(start());
  send("hide");
  ASSERT_TRUE(wait_mapped(false)) << daemon_.dump();
  send("hide");
  ASSERT_TRUE(daemon_.wait_for_count("IPC: hide command received", 2)) << daemon_.dump();
  send("show");
  ASSERT_TRUE(wait_mapped(true)) << daemon_.dump();
  send("show");
  send("toggle");
  ASSERT_TRUE(wait_mapped(false)) << daemon_.dump();
  send("toggle");
  ASSERT_TRUE(wait_mapped(true)) << daemon_.dump();

  const std::vector<std::string> expected = {"draw",  // the first frame
                                             "IPC: hide command received",
                                             "IPC: hide command received",
                                             "IPC: show command received",
                                             "draw",
                                             "IPC: show command received",
                                             "IPC: toggle command received",
                                             "IPC: toggle command received",
                                             "draw"};
  const auto got = trace(expected.size());
  EXPECT_EQ(got, expected) << show(got) << daemon_.dump();
  EXPECT_TRUE(daemon_.running());
}

// update_module draws when the bar is shown, whether the module exists or not; status is
// answered by the socket server and never reaches the loop.
TEST_F(DaemonCommands, UpdateModuleDrawsOnlyWhenShown) {
  ASSERT_NO_FATAL_FAILURE(
      start(R"(modules_right = { "datetime" }, modules = { datetime = { format = "%Y" } })"));
  // Each command waits for the frame of the one before it: the frames that the commands of one
  // tick ask for are drawn once, after them.
  send("update_module", R"(,"module":"datetime")");
  ASSERT_EQ(trace(3).back(), "draw") << daemon_.dump();
  send("update_module", R"(,"module":"nope")");
  ASSERT_EQ(trace(5).back(), "draw") << daemon_.dump();
  send("status");
  send("hide");
  ASSERT_TRUE(wait_mapped(false)) << daemon_.dump();
  send("update_module", R"(,"module":"datetime")");
  send("show");
  ASSERT_TRUE(wait_mapped(true)) << daemon_.dump();

  const std::vector<std::string> expected = {"draw",
                                             "IPC: update module 'datetime' command received",
                                             "draw",
                                             "IPC: update module 'nope' command received",
                                             "draw",
                                             "IPC: hide command received",
                                             "IPC: update module 'datetime' command received",
                                             "IPC: show command received",
                                             "draw"};
  const auto got = trace(expected.size());
  EXPECT_EQ(got, expected) << show(got) << daemon_.dump();
  EXPECT_EQ(daemon_.count("status command"), 0u) << daemon_.dump();
}

// A module that asks for a frame on every tick gets none while the bar is hidden.
TEST_F(DaemonCommands, HiddenBarIsNotDrawnOnTicks) {
  ASSERT_NO_FATAL_FAILURE(start(R"(modules_right = { "memory" })"));
  ASSERT_TRUE(daemon_.wait_for_count("Drew bar with", 3)) << daemon_.dump();
  send("hide");
  ASSERT_TRUE(wait_mapped(false)) << daemon_.dump();
  // Each command waits for the one before it to be carried out, so each runs on a later tick.
  for (int i = 1; i <= 5; ++i) {
    send("update_module", fmt::format(R"(,"module":"tick{}")", i));
    ASSERT_TRUE(daemon_.wait_for_line(fmt::format("IPC: update module 'tick{}'", i)))
        << daemon_.dump();
  }
  send("show");
  ASSERT_TRUE(wait_mapped(true)) << daemon_.dump();
  ASSERT_TRUE(daemon_.wait_for_line("IPC: show command received")) << daemon_.dump();

  auto got = command_trace(daemon_.lines());
  const auto hide = std::find(got.begin(), got.end(), "IPC: hide command received");
  const auto shown = std::find(got.begin(), got.end(), "IPC: show command received");
  ASSERT_TRUE(hide != got.end() && shown != got.end()) << show(got);
  EXPECT_EQ(std::count(hide, shown, "draw"), 0) << show(got);
  const auto frames_after_show = [&] {
    got = command_trace(daemon_.lines());
    const auto at = std::find(got.begin(), got.end(), "IPC: show command received");
    return std::count(at, got.end(), "draw");
  };
  EXPECT_TRUE(wait_until([&] { return frames_after_show() >= 3; })) << show(got);
}

// Commands sent back to back are carried out in the order they were sent, and the commands of
// one tick draw at most one frame, after them.
TEST_F(DaemonCommands, CommandsSentTogetherRunInOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  send("hide");
  send("toggle");
  send("update_module", R"(,"module":"x")");
  send("show");
  send("toggle");

  const std::vector<std::string> expected = {
      "IPC: hide command received", "IPC: toggle command received",
      "IPC: update module 'x' command received", "IPC: show command received",
      "IPC: toggle command received"};
  // The last command hides the bar: no frame follows it.
  auto got = trace_with_commands(expected.size());
  std::vector<std::string> commands;
  for (const auto& entry : got) {
    if (entry != "draw") commands.push_back(entry);
  }
  EXPECT_EQ(commands, expected) << show(got) << daemon_.dump();
  // No two frames follow each other without a command between them.
  EXPECT_EQ(std::adjacent_find(got.begin() + 1, got.end(),
                               [](const auto& a, const auto& b) { return a == b && a == "draw"; }),
            got.end())
      << show(got);
  EXPECT_TRUE(wait_mapped(false)) << daemon_.dump();
}

// Replies of the control socket, request by request.
TEST_F(DaemonCommands, RepliesToWellAndBadlyFormedRequests) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    std::string request;
    std::string reply_start;  // the reply, or its start when it ends with a position
  };
  const std::string invalid = R"({"success":false,"error":"Invalid command: )";
  const std::vector<Case> cases = {
      {R"({"command":"status"})", std::string(kOk)},
      {R"(  {"command":"status","extra":1}  )", std::string(kOk)},
      {R"({"module":"m","command":"update_module"})", std::string(kOk)},
      {R"(["update_module","m2"])", std::string(kOk)},
      {R"({"command":"Show"})",
       invalid + "unknown variant `Show`, expected one of `show`, `hide`, `toggle`, `reload`, "
                 "`quit`, `status`, `update_module` at line 1 column "},
      {R"({"command":"update_module"})", invalid + "missing field `module` at line 1 column "},
      {R"({"command":5})", invalid + "invalid type: integer `5`, expected variant identifier"},
      {R"({"command":"show","command":"hide"})", invalid + "duplicate field `command`"},
      {"", invalid},
  };
  for (const auto& c : cases) {
    const auto reply = daemon_.request(c.request);
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->substr(0, c.reply_start.size()), c.reply_start) << c.request;
    EXPECT_EQ(reply->back(), '}') << *reply;
  }
  EXPECT_TRUE(daemon_.wait_for_line("IPC: update module 'm2' command received")) << daemon_.dump();
  EXPECT_TRUE(daemon_.wait_for_count(" WARN Invalid IPC command: ", 5)) << daemon_.dump();
}

TEST_F(DaemonCommands, ControlToolTalksToTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto ctl = [&](const std::vector<std::string>& args) {
    return run_vindlectl(args, daemon_.runtime_dir().string());
  };
  const auto status = ctl({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "OK\n");
  const auto hide = ctl({"hide"});
  EXPECT_EQ(hide.out, "OK\n");
  EXPECT_TRUE(wait_mapped(false)) << daemon_.dump();
  const auto update = ctl({"update", "datetime"});
  EXPECT_EQ(update.out, "OK\n");
  EXPECT_TRUE(daemon_.wait_for_line("IPC: update module 'datetime' command received"));
  const auto quit = ctl({"quit"});
  EXPECT_EQ(quit.out, "OK\n");
  EXPECT_EQ(daemon_.wait_exit(), 0) << daemon_.dump();
  const auto gone = ctl({"status"});
  EXPECT_EQ(gone.status, 1);
}

}  // namespace
}  // namespace vindle::test
