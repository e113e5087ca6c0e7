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
    window = wait_for_shown_bar(conn.get());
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
  ASSERT_TRUE(bar.daemon.wait_for_line("Drew bar with 1 blocks to 1 monitors"))
      << bar.daemon.dump();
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

// A reload never ends the daemon for a value it can refuse: the value is refused before any window
// is touched, with an error naming the key, the value and the file; the bar keeps its previous
// value for that key and takes everything else of the new configuration.
TEST(DaemonReload, ARefusedValueKeepsItsPreviousValueAndTheRestIsApplied) {
  constexpr std::uint32_t kOld = 0x203040;
  constexpr std::uint32_t kNew = 0x405060;
  struct Case {
    std::string name;
    std::string lua;  // the new configuration; empty: the TOML file below
    std::string toml;
    std::string error;         // the ERROR line's message; {file}: the file, {rows}: the limit
    std::uint16_t height;      // the bar's height after the reload
    std::uint32_t background;  // the bar's colour after the reload
  };
  const std::string bad_gradient =
      R"(background = { type = "gradient", stops = { { position = 0, color = "#102030" }, )"
      R"({ position = 1, color = "#12345" } } })";
  const Case cases[] = {
      {"colour", quiet_bar(R"(background = "#zzzzzz", height = 40)"), "",
       "Invalid background color: #zzzzzz (key \"background\" in {file}); the bar keeps its "
       "previous background",
       40, kOld},
      {"gradient stop", quiet_bar(bad_gradient + ", height = 40"), "",
       "Invalid gradient color: #12345 (key \"background\" in {file}); the bar keeps its previous "
       "background",
       40, kOld},
      {"no height", quiet_bar(R"(height = 0, background = "#405060")"), "",
       "Invalid bar height 0: a bar must be at least 1 pixel high (key \"height\" in {file}); the "
       "bar keeps its previous height",
       32, kNew},
      {"too high", "",
       "height = 40000\nbackground = \"#405060\"\nfonts = [\"DejaVu Sans Mono:size=10\"]\n"
       "modules_left = []\nmodules_right = []\n",
       "Invalid bar height 40000: a bar 1920 pixels wide can be at most {rows} pixels high (key "
       "\"height\" in {file}); the bar keeps its previous height",
       32, kNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bar bar;
    ASSERT_NO_FATAL_FAILURE(bar.start(quiet_bar(R"(background = "#203040")")));
    const auto read = [&] { return read_pixel(bar.conn.get(), bar.window, 960, 16); };
    ASSERT_TRUE(wait_until([&] { return read() == kOld; })) << bar.daemon.dump();

    std::filesystem::path file = bar.daemon.home()->lua_file();
    if (c.lua.empty()) {
      std::filesystem::remove(file);
      file = bar.daemon.home()->toml_file();
      bar.daemon.write_toml(c.toml);
    } else {
      bar.daemon.write_lua(c.lua);
    }
    EXPECT_EQ(bar.daemon.request(R"({"command":"reload"})"), kOk);
    ASSERT_TRUE(bar.daemon.wait_for_line("Configuration reloaded successfully"))
        << bar.daemon.dump();
    // The tallest 1920-pixel frame the server takes in one request.
    const auto rows =
        (std::uint64_t{xcb_get_maximum_request_length(bar.conn.get())} * 4 - 24) / (1920 * 4);
    EXPECT_TRUE(bar.daemon.wait_for_line("ERROR " + fmt::format(fmt::runtime(c.error),
                                                                fmt::arg("file", file.string()),
                                                                fmt::arg("rows", rows))))
        << bar.daemon.dump();
    EXPECT_EQ(bar.daemon.count(" ERROR "), 1u) << bar.daemon.dump();

    // The daemon runs on, its bar shown, with the kept value in effect beside the new one.
    EXPECT_TRUE(bar.wait_for_height(c.height)) << bar.daemon.dump();
    EXPECT_TRUE(wait_until([&] { return read() == c.background; }))
        << fmt::format("{:06x}", read()) << "\n"
        << bar.daemon.dump();
    EXPECT_EQ(property32(bar.conn.get(), bar.window, "_NET_WM_STRUT"),
              (std::vector<std::uint32_t>{0, 0, c.height, 0}));
    EXPECT_EQ(window_state(bar.conn.get(), bar.window).map_state, XCB_MAP_STATE_VIEWABLE);
    EXPECT_EQ(bar.daemon.request(R"({"command":"status"})"), kOk);
    EXPECT_TRUE(bar.daemon.running());
    EXPECT_EQ(bar.daemon.count("Daemon error"), 0u) << bar.daemon.dump();
  }
}

// Reload requests that are queued when a tick takes its commands are carried out once, each one
// answered: a configuration that takes a second to load keeps the daemon busy with the first
// request while ten more come.
TEST(DaemonReload, ReloadsQueuedTogetherAreCarriedOutOnce) {
  Bar bar;
  ASSERT_NO_FATAL_FAILURE(bar.start(quiet_bar()));
  bar.daemon.write_lua("local t = os.clock()\nwhile os.clock() - t < 1.0 do end\n" + quiet_bar());
  EXPECT_EQ(bar.daemon.request(R"({"command":"reload"})"), kOk);
  ASSERT_TRUE(bar.daemon.wait_for_line("Reloading configuration...")) << bar.daemon.dump();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(bar.daemon.request(R"({"command":"reload"})"), kOk);
  ASSERT_TRUE(bar.daemon.wait_for_count("Configuration already reloaded on this tick", 9))
      << bar.daemon.dump();
  EXPECT_EQ(bar.daemon.count("IPC: reload command received"), 11u) << bar.daemon.dump();
  EXPECT_EQ(bar.daemon.count("Configuration reloaded successfully"), 2u) << bar.daemon.dump();
}

}  // namespace
}  // namespace vindle::test
