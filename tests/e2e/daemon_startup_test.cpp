// Start-up of the real daemon on a private Xvfb: its log, its files, its bar window and the first
// frame's pixels.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "daemon_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

TEST(DaemonStartup, LogsEachStepInOrderAndWritesItsFiles) {
  XvfbServer x;
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(
      d,
      lua_bar(R"(fonts = { "DejaVu Sans Mono:size=10" }, modules_left = {}, modules_center = {}, )"
              R"(modules_right = { "datetime" }, modules = { datetime = { format = "%Y" } })")));

  const auto pid_file = d.home()->pid_file().string();
  const auto socket = d.home()->socket_file().string();
  EXPECT_TRUE(lines_in_order(
      d.lines(),
      {" INFO Starting vindle daemon", fmt::format("DEBUG Wrote PID {} to {}", d.pid(), pid_file),
       "DEBUG Signal handlers registered", " INFO Loaded config: height=32, position=Top",
       " INFO Connected to X11 display", " INFO Found 1 monitors",
       " INFO Creating bar for monitor 'screen': 1920x32 at (0, 0)",
       R"( INFO Initialized modules: left=[], center=[], right=["datetime"])",
       fmt::format(R"( INFO IPC server listening on "{}")", socket),
       " INFO Entering main event loop", "DEBUG Tray module not configured, skipping SNI init",
       "DEBUG Mapped window ", "DEBUG Drew bar with 1 blocks to 1 monitors"}));
  // The fonts loaded ahead while the configuration is read are not logged, nor what they were
  // laid out on: only the configured fonts and the bar's surface, once the configuration is known.
  EXPECT_EQ(d.count("Loaded font"), 1u) << d.dump();
  EXPECT_EQ(d.count("Created Cairo ImageSurface"), 1u) << d.dump();
  EXPECT_TRUE(lines_in_order(d.lines(), {" INFO Loaded config: height=32, position=Top",
                                         "DEBUG Created Cairo ImageSurface 1920x32",
                                         "DEBUG Loaded font: DejaVu Sans Mono:size=10 -> "}));
  EXPECT_EQ(read_file(pid_file), fmt::format("{}\n", d.pid()));
  EXPECT_TRUE(std::filesystem::is_socket(socket));
  EXPECT_EQ(d.count("Daemon error"), 0u);
  EXPECT_EQ(d.err(), "");
  EXPECT_TRUE(d.running());
}

// The window manager hints of the bar: a sticky, always-on-top dock at the top of the monitor
// that reserves its height, whatever edge the configuration names.
TEST(DaemonStartup, BarIsAManagedDockAtTheTopAcrossTheScreen) {
  XvfbServer x;
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(d, quiet_bar(R"(height = 30, position = "bottom")")));
  EXPECT_TRUE(lines_in_order(d.lines(), {" INFO Loaded config: height=30, position=Bottom",
                                         "Creating bar for monitor 'screen': 1920x30 at (0, 0)"}));

  auto c = x.connect();
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  EXPECT_EQ(geometry(c.get(), bar), (Geometry{0, 0, 1920, 30}));
  EXPECT_FALSE(window_state(c.get(), bar).override_redirect);

  const auto atom = [&](std::string_view name) { return intern_atom(c.get(), name); };
  EXPECT_EQ(property32(c.get(), bar, "_NET_WM_WINDOW_TYPE"),
            std::vector<std::uint32_t>{atom("_NET_WM_WINDOW_TYPE_DOCK")});
  EXPECT_EQ(
      property32(c.get(), bar, "_NET_WM_STATE"),
      (std::vector<std::uint32_t>{atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_ABOVE")}));
  EXPECT_EQ(property32(c.get(), bar, "_NET_WM_STRUT"), (std::vector<std::uint32_t>{0, 0, 30, 0}));
  EXPECT_EQ(property32(c.get(), bar, "_NET_WM_STRUT_PARTIAL"),
            (std::vector<std::uint32_t>{0, 0, 30, 0, 0, 0, 0, 0, 0, 1919, 0, 0}));
  // The Lua configuration has no opacity: fully opaque.
  EXPECT_EQ(property32(c.get(), bar, "_NET_WM_WINDOW_OPACITY"),
            std::vector<std::uint32_t>{0xffffffffu});
  const auto name = read_property(c.get(), bar, "_NET_WM_NAME");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->bytes, "vindle");
}

// The first frame paints the configured background over the whole bar and the clock's text on
// it, near the left edge where the left group starts.
TEST(DaemonStartup, FirstFrameShowsTheClockOnTheConfiguredBackground) {
  constexpr std::uint32_t kBackground = 0x203040;
  XvfbServer x;
  DaemonProcess d(x.display());
  d.write_lua(lua_bar(R"(background = "#203040", fonts = { "DejaVu Sans Mono:size=10" }, )"
                      R"(modules_left = { "datetime" }, modules_center = {}, modules_right = {}, )"
                      R"(modules = { datetime = { format = "%Y-%m-%d" } })"));
  d.start();
  ASSERT_TRUE(d.wait_for_line("Drew bar with 1 blocks to 1 monitors")) << d.dump();

  auto c = x.connect();
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u) << d.dump();

  // The clock's area: the text starts after the bar's and the block's left padding.
  constexpr std::uint16_t kClockWidth = 200;
  std::vector<std::uint32_t> clock, rest;
  const bool drawn = wait_until([&] {
    clock = read_pixels(c.get(), bar, 0, 0, kClockWidth, 32);
    rest = read_pixels(c.get(), bar, 400, 0, 1920 - 400, 32);
    return std::all_of(rest.begin(), rest.end(), [&](auto p) { return p == kBackground; }) &&
           std::any_of(clock.begin(), clock.end(), [&](auto p) { return p != kBackground; });
  });
  ASSERT_TRUE(drawn) << fmt::format("pixel at (1000, 16): {:06x}", rest[16 * 1520 + 600]);

  const auto text_pixels =
      std::count_if(clock.begin(), clock.end(), [&](std::uint32_t p) { return p != kBackground; });
  EXPECT_GT(text_pixels, 50);  // ten glyphs, not a stray pixel
  // The clock's text colour is a light grey: some glyph pixels are fully covered by it.
  const bool bright = std::any_of(clock.begin(), clock.end(), [](std::uint32_t p) {
    return ((p >> 16) & 0xff) >= 0xc0 && ((p >> 8) & 0xff) >= 0xc0 && (p & 0xff) >= 0xc0;
  });
  EXPECT_TRUE(bright);
}

// --config is accepted and has no effect: the bar is configured from its usual files, and one
// warning says so, naming them, whether the file given exists or not.
TEST(DaemonStartup, ConfigOptionIsIgnoredWithOneWarningNamingTheFilesRead) {
  XvfbServer x;
  TempDir elsewhere;
  const auto other = elsewhere.path() / "other.lua";
  std::ofstream(other) << lua_bar("height = 50");
  for (const auto& given : {other, elsewhere.path() / "missing.lua"}) {
    SCOPED_TRACE(given);
    DaemonProcess d(x.display());
    d.write_lua(quiet_bar("height = 30"));
    d.start({"-v", "daemon", "--config", given.string()});
    ASSERT_TRUE(d.wait_for_line(kFirstFrame)) << d.dump();
    const auto warning =
        fmt::format(" WARN Ignoring --config {}: the configuration is read from {}, else from {}",
                    given.string(), d.home()->lua_file().string(), d.home()->toml_file().string());
    EXPECT_TRUE(lines_in_order(d.lines(), {" INFO Starting vindle daemon", warning,
                                           " INFO Loaded config: height=30, position=Top"}));
    EXPECT_EQ(d.count(" WARN "), 1u) << d.dump();
    auto c = x.connect();
    const xcb_window_t bar = wait_for_shown_bar(c.get());
    ASSERT_NE(bar, 0u) << d.dump();
    EXPECT_EQ(window_state(c.get(), bar).height, 30);
  }
  // Without the option, no warning.
  DaemonProcess plain(x.display());
  ASSERT_TRUE(starts_drawing(plain));
  EXPECT_EQ(plain.count("--config"), 0u) << plain.dump();
}

// Only a stale socket is replaced: a file of another kind at the socket path is the user's, and
// costs only the control socket.
TEST(DaemonStartup, RegularFileAtTheSocketPathIsKept) {
  XvfbServer x;
  DaemonProcess d(x.display());
  std::ofstream(d.home()->socket_file()) << "left over\n";
  ASSERT_TRUE(starts_drawing(d));
  EXPECT_EQ(d.count("Failed to start IPC server"), 1u) << d.dump();
  EXPECT_TRUE(std::filesystem::is_regular_file(d.home()->socket_file()));
  EXPECT_FALSE(d.request(R"({"command":"status"})"));
}

// A control socket that cannot be made costs only the control socket.
TEST(DaemonStartup, UnusableSocketPathOnlyWarns) {
  XvfbServer x;
  DaemonProcess d(x.display());
  d.write_lua(quiet_bar());
  std::filesystem::create_directory(d.home()->socket_file());  // cannot be removed as a file
  d.start();
  ASSERT_TRUE(d.wait_for_line(kFirstFrame)) << d.dump();
  EXPECT_TRUE(lines_in_order(d.lines(), {" WARN Failed to start IPC server: ",
                                         " INFO Entering main event loop", "DEBUG Drew bar with"}));
  EXPECT_EQ(d.count("IPC server listening"), 0u);
  EXPECT_FALSE(d.request(R"({"command":"status"})"));
  d.send_signal(SIGTERM);
  ASSERT_EQ(d.wait_exit(), 0) << d.dump();
  EXPECT_TRUE(lines_in_order(
      d.lines(),
      {" INFO Event loop terminated", " INFO Daemon shutdown complete", "DEBUG Removed PID file"}));
}

// Without RandR the monitor query fails: one bar, named "default", spans the whole screen.
TEST(DaemonStartup, ServerWithoutRandrGetsOneFullScreenBar) {
  XvfbOptions options;
  options.width = 1280;
  options.height = 720;
  options.randr = false;
  XvfbServer x(options);
  DaemonProcess d(x.display());
  ASSERT_TRUE(starts_drawing(d));
  EXPECT_TRUE(
      lines_in_order(d.lines(), {" WARN Failed to query monitors: ", " INFO Found 1 monitors",
                                 "Creating bar for monitor 'default': 1280x32 at (0, 0)",
                                 "Drew bar with 0 blocks to 1 monitors"}));
  std::string warning;
  for (const auto& line : d.lines()) {
    if (contains(line, "Failed to query monitors: ")) warning = line;
  }
  EXPECT_TRUE(ends_with(warning, ", using full screen")) << warning;

  auto c = x.connect();
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u) << d.dump();
  EXPECT_EQ(geometry(c.get(), bar), (Geometry{0, 0, 1280, 32}));
  EXPECT_TRUE(d.running());
}

// A value the bar cannot run with ends start-up with an error that names it, its key and the
// file that set it: a background that is not a colour, or a height no bar can have (the X server
// refuses a window of no height; a surface or one PutImage cannot hold a taller frame).
TEST(DaemonStartup, AValueTheBarCannotRunWithEndsStartUpNamingIt) {
  XvfbServer x;
  auto c = x.connect();
  // The tallest 1920-pixel frame the server takes in one request.
  const auto rows = (std::uint64_t{xcb_get_maximum_request_length(c.get())} * 4 - 24) / (1920 * 4);
  const auto too_large = [&](int height) {
    return fmt::format(
        "Invalid bar height {}: a bar 1920 pixels wide can be at most {} pixels high (key "
        "\"height\" in {{}})",
        height, rows);
  };
  struct Case {
    std::string value;
    std::string error;  // {} stands for the file
  };
  const Case cases[] = {
      {"height = 0",
       "Invalid bar height 0: a bar must be at least 1 pixel high (key \"height\" in {})"},
      {"height = 40000", too_large(40000)},  // taller than cairo makes an image
      {fmt::format("height = {}", rows + 1), too_large(static_cast<int>(rows) + 1)},
      {R"(background = "#zz")", "Invalid background color: #zz (key \"background\" in {})"},
      {R"(background = { type = "radial", stops = { { position = 0, color = "red" } } })",
       "Invalid gradient color: red (key \"background\" in {})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    DaemonProcess d(x.display());
    d.write_lua(quiet_bar(k.value));
    d.start();
    ASSERT_EQ(d.wait_exit(), 1) << d.dump();
    const auto lines = d.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(ends_with(
        lines.back(),
        "ERROR Daemon error: " + fmt::format(fmt::runtime(k.error), d.home()->lua_file().string())))
        << d.dump();
    EXPECT_EQ(d.count("Drew bar"), 0u);
    EXPECT_EQ(d.err(), "");
    EXPECT_TRUE(files_removed(d));
  }
  // Nothing was left on the screen.
  for (const auto w : bar_windows(c.get())) {
    EXPECT_NE(window_state(c.get(), w).map_state, XCB_MAP_STATE_VIEWABLE);
  }
}

}  // namespace
}  // namespace vindle::test
