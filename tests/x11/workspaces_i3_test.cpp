// The workspaces module against a real i3 on a private X server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "modules/workspaces.hpp"
#include "support/i3_process.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/x_server.hpp"
#include "util/log.hpp"

namespace vindle::modules {
namespace {

using test::wait_until;

struct Shown {
  std::vector<std::string> names;
  std::string focused;  // the block drawn in the focused style (underlined)
};

Shown shown(const WorkspacesModule& module) {
  Shown result;
  for (const auto& block : module.output().blocks) {
    result.names.push_back(block.text);
    if (block.style.underline) result.focused = block.text;
  }
  return result;
}

// The names of i3's workspaces in the order the bar shows them: by number.
std::vector<std::string> i3_names(const test::I3Process& i3) {
  const auto r = i3.query("get_workspaces");
  std::vector<std::pair<int, std::string>> listed;
  for (const auto& w : nlohmann::json::parse(r.out)) {
    listed.emplace_back(w.at("num").get<int>(), w.at("name").get<std::string>());
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (auto& entry : listed) names.push_back(std::move(entry.second));
  return names;
}

TEST(WorkspacesWithI3, FollowsAndSwitchesWorkspacesOfARealWindowManager) {
  test::XvfbServer x;
  test::TempDir dir;
  test::I3Process i3(x.display(), dir.path());
  test::ScopedEnv i3sock("I3SOCK", i3.socket().string());
  log::Capture capture;
  WorkspacesModule module(config::WorkspacesConfig{});

  // Each change of the list asks for one redraw, which shows the new focus.
  const auto focus_drawn = [&](const std::string& name) {
    return wait_until([&] { return module.update() && shown(module).focused == name; });
  };
  ASSERT_TRUE(focus_drawn("1")) << i3.log();
  EXPECT_EQ(shown(module).names, std::vector<std::string>{"1"});

  // A workspace whose name would run a command if it were sent unquoted. Named workspaces have
  // number -1 and come first.
  const auto marker = dir.path() / "injected";
  const std::string name = R"(q"uo\te; exec touch )" + marker.string();
  i3.msg("open");  // keeps workspace 1 when it loses the focus
  i3.msg(R"(workspace "q\"uo\\te; exec touch )" + marker.string() + R"("; open)");
  i3.msg("workspace 1");
  ASSERT_TRUE(wait_until([&] {
    module.update();
    const Shown now = shown(module);
    return now.names == std::vector<std::string>{name, "1"} && now.focused == "1";
  }));

  module.on_click(1, 0, 0, 0);
  ASSERT_TRUE(focus_drawn(name));
  module.on_click(1, 1, 0, 0);
  ASSERT_TRUE(focus_drawn("1"));

  // A restarted window manager is subscribed to again.
  i3.msg("restart");
  ASSERT_TRUE(wait_until([&] {
    std::size_t subscribed = 0;
    for (const auto& m : capture.messages()) {
      subscribed += m == "Workspaces: subscribed to workspace events";
    }
    return subscribed == 2;
  }));
  i3.msg("workspace 2");
  ASSERT_TRUE(focus_drawn("2"));

  // Its command run, had it been injected, would have been long done by now.
  i3.msg("nop");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A monitor unplugged takes its empty workspace with it and one plugged in brings one: the
// blocks follow i3's list without any workspace switch.
TEST(WorkspacesWithI3, FollowsTheWorkspacesOfMonitorsUnpluggedAndPluggedIn) {
  if (!test::XorgDummyServer::available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
  test::XorgDummyServer x;
  x.add_monitor("DUMMY1", 1280, 1024, 1920, 0);
  test::TempDir dir;
  test::I3Process i3(x.display(), dir.path());
  test::ScopedEnv i3sock("I3SOCK", i3.socket().string());
  WorkspacesModule module(config::WorkspacesConfig{});

  const auto shows = [&](const std::vector<std::string>& names) {
    std::vector<std::string> blocks;
    const bool settled = wait_until([&] {
      module.update();
      blocks = shown(module).names;
      return blocks == names;
    });
    EXPECT_TRUE(settled) << ::testing::PrintToString(blocks) << "\n" << i3.log();
    EXPECT_EQ(i3_names(i3), names);
    return settled;
  };
  ASSERT_TRUE(shows({"1", "2"}));  // workspace 2 on DUMMY1, empty

  x.remove_monitor("DUMMY1");
  shows({"1"});
  x.add_monitor("DUMMY1", 1280, 1024, 1920, 0);
  shows({"1", "2"});
}

}  // namespace
}  // namespace vindle::modules
