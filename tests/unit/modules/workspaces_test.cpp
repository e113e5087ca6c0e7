#include "modules/workspaces.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modules/i3/subscription.hpp"
#include "modules/registry.hpp"
#include "support/fake_i3_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/wait.hpp"
#include "util/log.hpp"

namespace vindle::modules {
namespace {

using render::Background;
using render::Color;
using render::LineStyle;
using spdlog::level::debug;
using spdlog::level::info;
using test::FakeI3Server;
using test::i3_workspace_json;
using test::wait_until;

constexpr Color kWhite{1, 1, 1, 1};

std::vector<std::string> texts(const ModuleOutput& output) {
  std::vector<std::string> out;
  for (const auto& block : output.blocks) out.push_back(block.text);
  return out;
}

TEST(WorkspaceBlocks, StyleFollowsStateAndConfiguration) {
  const std::vector<Workspace> entries = {
      {"1", 1, WorkspaceState::Focused},
      {"2", 2, WorkspaceState::Visible},
      {"3", 3, WorkspaceState::Urgent},
      {"4", 4, WorkspaceState::Hidden},
  };
  const auto blocks = workspace_blocks(entries, config::WorkspacesConfig{});
  ASSERT_EQ(blocks.size(), 4u);
  for (const auto& block : blocks) {
    EXPECT_EQ(block.style.padding, (render::Insets{8, 8, 4, 4}));
    EXPECT_EQ(block.style.margin, render::Insets{});
    EXPECT_EQ(block.style.font_size, std::nullopt);
    EXPECT_FALSE(block.style.overline);
  }
  EXPECT_EQ(blocks[0].text, "1");
  EXPECT_EQ(blocks[0].style.foreground, kWhite);
  EXPECT_TRUE(blocks[0].style.background.is_none());
  EXPECT_EQ(blocks[0].style.underline, (LineStyle{Color::from_hex("#33ccff"), 2.0}));
  EXPECT_EQ(blocks[1].style.foreground, Color::from_hex("#666666"));
  EXPECT_TRUE(blocks[1].style.background.is_none());
  EXPECT_FALSE(blocks[1].style.underline);
  EXPECT_EQ(blocks[2].style.foreground, kWhite);
  EXPECT_EQ(blocks[2].style.background, Background::solid(Color::from_hex("#ff5555")));
  EXPECT_EQ(blocks[3].style, blocks[1].style);  // hidden looks like visible
}

TEST(WorkspaceBlocks, ColoursThatDoNotParseFallBack) {
  config::WorkspacesConfig config;
  config.font_size = 13.5;
  config.focused = {"Transparent", "white", config::UnderlineConfig{3.0, "blue"}};
  config.unfocused = {"#102030", "#abc", config::UnderlineConfig{1.0, "#00ff00"}};
  const auto blocks = workspace_blocks(
      {{"f", 1, WorkspaceState::Focused}, {"u", 2, WorkspaceState::Hidden}}, config);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].style.foreground, kWhite);
  EXPECT_TRUE(blocks[0].style.background.is_none());
  EXPECT_FALSE(blocks[0].style.underline);
  EXPECT_EQ(blocks[0].style.font_size, 13.5);
  EXPECT_EQ(blocks[1].style.foreground, Color::from_hex("#abc"));
  EXPECT_EQ(blocks[1].style.background, Background::solid(Color::from_hex("#102030")));
  EXPECT_EQ(blocks[1].style.underline, (LineStyle{Color::from_hex("#00ff00"), 1.0}));
}

// A bar started before the window manager: the module keeps looking for its socket and, once
// it is there, subscribes, fetches and switches through it.
TEST(WorkspacesModule, StartedBeforeTheWindowManagerFindsItOnceItIsThere) {
  test::TempDir dir;
  if (std::filesystem::exists(i3::kSharedSocketPath)) GTEST_SKIP() << "a shared socket exists";
  test::ScopedEnv e1("I3SOCK", std::nullopt), e2("SWAYSOCK", std::nullopt),
      e3("XDG_RUNTIME_DIR", dir.str());
  log::Capture capture;
  // Registry-built, as the bar builds it.
  config::BarConfig bar;
  bar.modules_left = {"workspaces"};
  bar.modules_center = {};
  bar.modules_right = {};
  auto registry = ModuleRegistry::from_config(bar);
  ASSERT_TRUE(registry.has_module("workspaces"));
  EXPECT_TRUE(capture.contains("Workspaces: no i3-compatible socket found!"));
  EXPECT_FALSE(registry.update_all());
  ASSERT_TRUE(wait_until([&] {
    return capture.has(debug,
                       "Workspaces subscription connect failed: no i3-compatible socket found");
  }));
  registry.dispatch_click("workspaces", 1, 0, 0, 0);
  EXPECT_TRUE(registry.outputs_for(bar.modules_left).at(0).output.blocks.empty());

  const auto path = dir.path() / "vyx-i3.sock";
  FakeI3Server server(path);
  server.set_workspaces("[" + i3_workspace_json(1, "1", true, false, false) + "," +
                        i3_workspace_json(2, "2", true, true, false) + "]");
  ASSERT_TRUE(wait_until([&] { return registry.update_all(); }, std::chrono::seconds(30)));
  EXPECT_EQ(texts(registry.outputs_for(bar.modules_left).at(0).output),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(capture.has(info, "Workspaces: using socket \"" + path.string() + "\""));
  EXPECT_EQ(server.count(i3::kSubscribe), 1u);
  registry.dispatch_click("workspaces", 1, 0, 0, 0);
  ASSERT_TRUE(wait_until([&] { return server.commands().size() == 1; }));
  EXPECT_EQ(server.commands()[0], R"(workspace "1")");
}

class WorkspacesWithServer : public ::testing::Test {
 protected:
  std::unique_ptr<WorkspacesModule> make_module() {
    return std::make_unique<WorkspacesModule>(
        config::WorkspacesConfig{}, std::vector<i3::Socket>{i3::Socket{server->path(), false}});
  }
  void set_list(int focused) {
    std::string json = "[";
    for (int n : {3, 1, 2}) {
      if (json.size() > 1) json += ",";
      json += i3_workspace_json(n, std::to_string(n), n == focused, n == focused, false);
    }
    server->set_workspaces(json + "]");
  }
  // Updates until the module reports a change: the list reached it.
  bool wait_for_change(WorkspacesModule& module) {
    return wait_until([&] { return module.update(); });
  }
  std::size_t count_lines(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& message : capture.messages()) n += message.starts_with(prefix);
    return n;
  }
  std::string focused(const WorkspacesModule& module) {
    for (const auto& block : module.output().blocks) {
      if (block.style.underline) return block.text;
    }
    return "";
  }

  test::TempDir dir;
  std::unique_ptr<FakeI3Server> server = std::make_unique<FakeI3Server>(dir.path() / "i3.sock");
  log::Capture capture;
};

TEST_F(WorkspacesWithServer, SubscribesFetchesAndRedrawsOnceAfterEachChange) {
  set_list(1);
  auto module = make_module();
  EXPECT_EQ(module->name(), "workspaces");
  EXPECT_EQ(module->interval(), 1000u);
  EXPECT_TRUE(module->output().blocks.empty());
  ASSERT_TRUE(wait_for_change(*module));
  EXPECT_EQ(texts(module->output()), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(focused(*module), "1");
  EXPECT_FALSE(module->update());
  EXPECT_EQ(server->count(i3::kSubscribe), 1u);
  EXPECT_EQ(server->count(i3::kGetWorkspaces), 1u);
  EXPECT_TRUE(capture.has(info, "Workspaces: subscribed to workspace events"));

  // Other messages are only logged; a workspace event fetches the list again.
  server->send_event(0x80000002, R"({"change":"default"})");
  ASSERT_TRUE(wait_until(
      [&] { return capture.has(debug, "Workspaces: received message type 0x80000002"); }));
  EXPECT_EQ(server->count(i3::kGetWorkspaces), 1u);
  set_list(2);
  server->send_event(i3::kWorkspaceEvent, R"({"change":"focus"})");
  ASSERT_TRUE(wait_for_change(*module));
  EXPECT_EQ(focused(*module), "2");
  EXPECT_FALSE(module->update());
  EXPECT_TRUE(capture.has(info, "Workspaces: received workspace event, fetching fresh data"));
  EXPECT_TRUE(wait_until([&] {
    return capture.has(info, R"(Workspaces: updated list has 3 workspaces, focused: Some("2"))");
  }));

  // An event that changes nothing asks for no redraw.
  server->send_event(i3::kWorkspaceEvent, "{}");
  ASSERT_TRUE(wait_until([&] { return count_lines("Workspaces: updated list") == 2; }));
  EXPECT_FALSE(module->update());
}

// A monitor that goes takes its workspaces with it, and the window manager says so only as a
// change of outputs; the bar asks for the list again after a change of monitors of its own.
TEST_F(WorkspacesWithServer, OutputEventsAndRequestsFetchTheListAgain) {
  set_list(1);
  auto module = make_module();
  ASSERT_TRUE(wait_for_change(*module));

  set_list(2);
  server->send_event(i3::kOutputEvent, R"({"change":"unspecified"})");
  ASSERT_TRUE(wait_for_change(*module));
  EXPECT_EQ(focused(*module), "2");
  EXPECT_TRUE(capture.has(debug, "Workspaces: received output event, fetching fresh data"));

  set_list(3);
  // The fetch may be done before the update that follows the request looks.
  ASSERT_TRUE(module->force_update() || wait_for_change(*module));
  EXPECT_EQ(focused(*module), "3");
  EXPECT_TRUE(capture.has(debug, "Workspaces: asked to update, fetching fresh data"));
  EXPECT_TRUE(wait_until([&] { return count_lines("Workspaces: updated list") == 2; }));

  // The events of one change come in a burst: the list is fetched once they were read. (The
  // workspace event sent afterwards is handled after every fetch the burst led to.)
  const auto fetched = server->count(i3::kGetWorkspaces);
  const std::string output_event = test::i3_message(i3::kOutputEvent, "{}");
  server->send_raw_to_subscribers(output_event + output_event + output_event);
  ASSERT_TRUE(wait_until([&] { return count_lines("Workspaces: updated list") == 3; }));
  server->send_event(i3::kWorkspaceEvent, "{}");
  ASSERT_TRUE(wait_until([&] { return count_lines("Workspaces: updated list") == 4; }));
  EXPECT_EQ(server->count(i3::kGetWorkspaces), fetched + 2);
}

TEST_F(WorkspacesWithServer, LeftClickSwitchesToTheClickedEntry) {
  set_list(1);
  auto module = make_module();
  ASSERT_TRUE(wait_for_change(*module));
  module->on_click(3, 1, 0, 0);
  module->on_scroll(true, 1, 0, 0);
  module->on_click(1, 3, 0, 0);  // past the end
  module->on_click(1, 1, 10, 10);
  ASSERT_TRUE(wait_until([&] { return server->count(i3::kRunCommand) >= 1; }));
  EXPECT_EQ(server->commands(), std::vector<std::string>{R"(workspace "2")"});
}

TEST_F(WorkspacesWithServer, DestroyingTheModuleEndsItsSubscription) {
  set_list(1);
  auto module = make_module();
  ASSERT_TRUE(wait_for_change(*module));
  ASSERT_EQ(server->subscribers(), 1u);
  module.reset();  // joins the thread
  EXPECT_TRUE(wait_until([&] { return server->open_connections() == 0; }));

  // Also while it waits for a server that went away.
  auto other = make_module();
  ASSERT_TRUE(wait_for_change(*other));
  server.reset();
  ASSERT_TRUE(
      wait_until([&] { return capture.contains("Workspaces subscription connect failed: "); }));
  other.reset();
}

// Between events the subscription thread sleeps until the window manager writes or the module
// goes: no timer wakes it.
TEST_F(WorkspacesWithServer, AnIdleSubscriptionWaitsWithoutATimeOut) {
  set_list(1);
  const std::set<pid_t> before = test::thread_ids();
  auto module = make_module();
  ASSERT_TRUE(wait_for_change(*module));
  std::vector<pid_t> started;
  for (const pid_t tid : test::thread_ids()) {
    if (!before.count(tid)) started.push_back(tid);
  }
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(wait_until([&] { return test::polls_without_timeout(started.front()); }));
}

TEST_F(WorkspacesWithServer, ReconnectsWhenTheServerRestartsOrBreaksFraming) {
  set_list(1);
  auto module = make_module();
  ASSERT_TRUE(wait_for_change(*module));

  server.reset();
  ASSERT_TRUE(wait_until([&] {
    return capture.has(debug, "Workspaces: subscription connection lost, reconnecting...");
  }));
  ASSERT_TRUE(
      wait_until([&] { return capture.contains("Workspaces subscription connect failed: "); }));
  server = std::make_unique<FakeI3Server>(dir.path() / "i3.sock");
  set_list(3);
  ASSERT_TRUE(wait_for_change(*module));
  EXPECT_EQ(focused(*module), "3");
  EXPECT_EQ(server->count(i3::kSubscribe), 1u);

  // A message with a wrong magic drops the connection; it is opened again.
  server->send_raw_to_subscribers("i3-ipx" + std::string(8, '\0'));
  ASSERT_TRUE(wait_until([&] { return server->count(i3::kSubscribe) == 2; }));
  set_list(2);
  server->send_event(i3::kWorkspaceEvent, "{}");
  ASSERT_TRUE(wait_for_change(*module));
  EXPECT_EQ(focused(*module), "2");
}

// A window manager that hangs up right after the subscription (as one does while it restarts),
// or that breaks the framing, is connected to again after a wait that grows: a handful of
// connections in seconds, never a busy loop.
TEST_F(WorkspacesWithServer, ReconnectsAfterAGrowingWaitWhenTheServerMisbehaves) {
  using After = FakeI3Server::AfterSubscribe;
  for (const After after : {After::HangUp, After::BadMagic}) {
    server.reset();  // the one before goes first: it holds the path
    server = std::make_unique<FakeI3Server>(dir.path() / "i3.sock");
    set_list(1);
    server->set_after_subscribe(after);
    capture.clear();
    const auto start = std::chrono::steady_clock::now();
    auto module = make_module();
    module->update();
    // The fifth attempt comes after waits of 100, 200, 400 and 800 ms.
    ASSERT_TRUE(
        wait_until([&] { return server->count(i3::kSubscribe) >= 5; }, std::chrono::seconds(60)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500)) << static_cast<int>(after);
    EXPECT_LE(count_lines("Workspaces: subscription connection lost"), 5u);
    // The list it fetched on each attempt is shown.
    EXPECT_TRUE(module->update() || !module->output().blocks.empty());
    module.reset();
  }
}

// A reload or the end does not wait for the pause before the next attempt.
TEST(WorkspacesSubscription, StopEndsTheWaitBeforeTheNextAttempt) {
  test::TempDir dir;
  log::Capture capture;
  SharedWorkspaceList list;
  const EventFd requests;
  const std::vector<i3::Socket> nowhere = {i3::Socket{dir.path() / "none.sock", false}};
  std::chrono::steady_clock::time_point asked;
  {
    // A pause far longer than any deadline below.
    std::jthread thread = start_stoppable([&](const StopSignal& stop) {
      i3::run_subscription(nowhere, std::nullopt, list, requests, stop,
                           i3::Backoff(std::chrono::minutes(10), std::chrono::minutes(10)));
    });
    ASSERT_TRUE(wait_until([&] { return capture.contains("connect failed"); }));
    asked = std::chrono::steady_clock::now();
  }  // stops and joins
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::minutes(1));
}

}  // namespace
}  // namespace vindle::modules
