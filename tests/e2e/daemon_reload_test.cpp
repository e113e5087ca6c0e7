// Reloading the real daemon's configuration: by SIGHUP and by command, with a broken file.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "daemon_helpers.hpp"

namespace vindle::test {
namespace {

struct Bar {
  XvfbServer x;
  x11::XcbConnectionPtr conn = x.connect();
  DaemonProcess daemon{x.display()};
  xcb_window_t window = 0;

  void start(const std::string& lua) {
    ASSERT_TRUE(starts_drawing(daemon, lua));
    window = wait_for_single_bar(conn.get());
    ASSERT_NE(window, 0u) << daemon.dump();
  }

  bool wait_for_height(std::uint16_t height) {
    return wait_until([&] { return window_state(conn.get(), window).height == height; });
  }
};

TEST(DaemonReload, SighupWithANewHeightResizesTheBar) {
  Bar bar;
  ASSERT_NO_FATAL_FAILURE(bar.start(quiet_bar("height = 32")));
  bar.daemon.write_lua(quiet_bar("height = 40"));
  bar.daemon.send_signal(SIGHUP);
  ASSERT_TRUE(bar.daemon.wait_for_line("Configuration reloaded successfully")) << bar.daemon.dump();
  ASSERT_TRUE(bar.wait_for_height(40)) << bar.daemon.dump();

  EXPECT_TRUE(eventually_in_order(
      bar.daemon,
      {"DEBUG Received SIGHUP", " INFO Received reload signal", " INFO Reloading configuration...",
       " INFO Reload: loaded config with modules_left=[], modules_right=[]",
       " INFO Bar height changed: 32 -> 40", " INFO Reload: recreating module registry...",
       " INFO Reload: module registry recreated", " INFO Configuration reloaded successfully",
       "DEBUG Drew bar with 0 blocks to 1 monitors"}));
  EXPECT_EQ(bar.daemon.count("Fonts changed"), 0u);
  EXPECT_EQ(geometry(bar.conn.get(), bar.window), (Geometry{0, 0, 1920, 40}));
  EXPECT_EQ(property32(bar.conn.get(), bar.window, "_NET_WM_STRUT"),
            (std::vector<std::uint32_t>{0, 0, 40, 0}));
  EXPECT_EQ(property32(bar.conn.get(), bar.window, "_NET_WM_STRUT_PARTIAL"),
            (std::vector<std::uint32_t>{0, 0, 40, 0, 0, 0, 0, 0, 0, 1919, 0, 0}));
  EXPECT_TRUE(bar.daemon.running());
}

// The reload command rebuilds the text renderer only when the fonts changed, and resizes only
// when the height changed.
TEST(DaemonReload, ReloadCommandRebuildsWhatChanged) {
  Bar bar;
  ASSERT_NO_FATAL_FAILURE(bar.start(quiet_bar()));
  // A clock that changes once a year: every frame below comes from a reload.
  bar.daemon.write_lua(
      lua_bar(R"(fonts = { "DejaVu Sans:size=11" }, modules_left = { "datetime" }, )"
              R"(modules_right = {}, modules = { datetime = { format = "%Y" } })"));
  EXPECT_EQ(bar.daemon.request(R"({"command":"reload"})"), kOk);
  ASSERT_TRUE(bar.daemon.wait_for_line("Configuration reloaded successfully")) << bar.daemon.dump();
  EXPECT_EQ(bar.daemon.request(R"({"command":"reload"})"), kOk);
  ASSERT_TRUE(bar.daemon.wait_for_count("Drew bar with 1 blocks to 1 monitors", 2))
      << bar.daemon.dump();

  EXPECT_TRUE(lines_in_order(
      bar.daemon.lines(),
      {" INFO IPC: reload command received", " INFO Reloading configuration...",
       R"( INFO Reload: loaded config with modules_left=["datetime"], modules_right=[])",
       " INFO Fonts changed, recreating text renderer",
       " INFO Reload: recreating module registry...", " INFO Configuration reloaded successfully",
       "DEBUG Drew bar with 1 blocks to 1 monitors", " INFO IPC: reload command received",
       " INFO Reload: recreating module registry...", " INFO Configuration reloaded successfully",
       "DEBUG Drew bar with 1 blocks to 1 monitors"}));
  EXPECT_EQ(bar.daemon.count("Fonts changed"), 1u) << bar.daemon.dump();
  EXPECT_EQ(bar.daemon.count("Bar height changed"), 0u) << bar.daemon.dump();
  EXPECT_EQ(window_state(bar.conn.get(), bar.window).height, 32);
}

// A Lua file that no longer runs does not keep the previous configuration: the loader falls back
// to the TOML file, else to the defaults, as at start-up.
TEST(DaemonReload, BrokenLuaFileFallsBackLikeAStart) {
  struct Case {
    std::string toml;  // empty: no TOML file
    std::string fallback_line;
    std::uint16_t height;
  };
  const std::vector<Case> cases = {
      {"height = 24\nmodules_left = []\nmodules_right = []\n",
       " INFO Loaded config from TOML: ", 24},
      {"", " INFO Using default configuration", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    Bar bar;
    if (!c.toml.empty()) bar.daemon.write_toml(c.toml);
    ASSERT_NO_FATAL_FAILURE(bar.start(quiet_bar("height = 40")));
    ASSERT_EQ(window_state(bar.conn.get(), bar.window).height, 40);

    bar.daemon.write_lua("vyx.bar = { height = 50,\n");  // a syntax error
    bar.daemon.send_signal(SIGHUP);
    ASSERT_TRUE(bar.daemon.wait_for_line("Configuration reloaded successfully"))
        << bar.daemon.dump();
    EXPECT_TRUE(bar.wait_for_height(c.height)) << bar.daemon.dump();
    EXPECT_TRUE(lines_in_order(
        bar.daemon.lines(),
        {" INFO Reloading configuration...",
         fmt::format(" WARN Failed to load Lua config: Failed to execute {}: ",
                     bar.daemon.home()->lua_file().string()),
         c.fallback_line, fmt::format(" INFO Bar height changed: 40 -> {}", c.height),
         " INFO Configuration reloaded successfully"}));
    EXPECT_TRUE(bar.daemon.running());
  }
}

}  // namespace
}  // namespace vindle::test
