// The quick-settings button in the running daemon: a real click on it reaches a fake panel
// daemon in the bar's runtime directory, and the status polls that follow notice the panel
// closing elsewhere.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon_helpers.hpp"
#include "support/scripted_socket_server.hpp"

namespace vindle::test {
namespace {

constexpr std::string_view kStatusRequest = "{\"command\":\"status\"}\n";

TEST(DaemonQuickSettings, ClickTogglesThePanelAndPollsFollowIt) {
  XvfbServer x;
  DaemonProcess d{x.display()};
  std::filesystem::create_directories(d.runtime_dir());
  const auto socket = d.runtime_dir() / "pelmora.sock";
  std::optional<ScriptedSocketServer> panel;
  panel.emplace(socket, ServerScript::replying("{\"success\":true,\"visible\":true}\n"));

  ASSERT_TRUE(starts_drawing(d, quiet_bar(R"(modules_center = { "quick_settings" })")));
  const auto c = x.connect();
  ASSERT_NE(wait_for_shown_bar(c.get()), 0u);

  ASSERT_NO_FATAL_FAILURE(click(x, 960, 12, 1));
  ASSERT_TRUE(d.wait_for_line("INFO Quick settings panel visible=true at (960, 12)")) << d.dump();

  // Open: every tick asks for the status.
  std::vector<std::string> sent;
  ASSERT_TRUE(wait_until([&] {
    sent.clear();
    for (auto& t : panel->transcripts(0, {})) {
      if (!t.empty()) sent.push_back(t);
    }
    return sent.size() >= 3;
  })) << d.dump();
  EXPECT_EQ(sent[0], "{\"command\":\"toggle\",\"x\":960,\"y\":12}\n");
  EXPECT_EQ(sent[1], kStatusRequest);
  EXPECT_EQ(sent[2], kStatusRequest);

  // Closed from elsewhere: the next poll notices.
  panel.reset();
  panel.emplace(socket, ServerScript::replying("{\"success\":true,\"visible\":false}\n"));
  EXPECT_TRUE(d.wait_for_line("DEBUG Quick settings sync: panel closed externally")) << d.dump();
  EXPECT_EQ(d.count("Daemon error"), 0u);
}

}  // namespace
}  // namespace vindle::test
