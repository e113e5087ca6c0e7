// A StatusNotifierItem that names its icon by the absolute path of a file, as many applications
// do, shown by the running bar: a Gio item on a private session bus, the bar on a private X
// server, the icon found by its colour in the bar's pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon_helpers.hpp"
#include "support/session_bus.hpp"
#include "support/sni_client.hpp"
#include "support/temp_dir.hpp"

namespace vindle::test {
namespace {

constexpr int kRow = 16;  // the middle of the 32-pixel bar

// The lengths of the runs of `colour` (0xRRGGBB) along the bar's middle row.
std::vector<int> runs(xcb_connection_t* c, xcb_window_t bar, std::uint32_t colour) {
  const auto row = read_pixels(c, bar, 0, kRow, 1920, 1);
  std::vector<int> lengths;
  bool inside = false;
  for (const std::uint32_t pixel : row) {
    if (pixel == colour && !inside) lengths.push_back(0);
    inside = pixel == colour;
    if (inside) ++lengths.back();
  }
  return lengths;
}

TEST(DaemonSniIconFile, AnAbsolutePathIsDrawnFromThatFile) {
  XvfbServer x;
  SessionBus bus;
  TempDir files;
  // A blue 16 x 16 PNG where an application keeps its icon.
  const std::filesystem::path icon = files.path() / "opt/app/icon.png";
  std::filesystem::create_directories(icon.parent_path());
  std::filesystem::copy_file(std::filesystem::path(VINDLE_TEST_DATA_DIR) / "icons/files/UPPER.PNG",
                             icon);

  DaemonProcess d(x.display());
  d.write_lua(lua_bar(R"(fonts = { "DejaVu Sans Mono:size=10" }, modules_left = { "tray" }, )"
                      R"(modules_center = {}, modules_right = {})"));
  d.start({"-v", "daemon"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(d.wait_for_line("SNI host initialized with 0 existing items")) << d.dump();
  const auto c = x.connect();
  const xcb_window_t bar = wait_for_shown_bar(c.get());
  ASSERT_NE(bar, 0u) << d.dump();

  // The item's own pixmap is another colour: a name wins over it, so only the file can be blue.
  SniClient item({"--register", "name", "--icon", icon.string()}, bus.address());
  ASSERT_TRUE(item.wait_for_line("ready")) << "the item did not register";
  EXPECT_TRUE(wait_until([&] { return runs(c.get(), bar, 0x0000ff) == std::vector<int>{18}; }, 15s))
      << d.dump();
  EXPECT_TRUE(d.wait_for_line("Loaded PNG icon: 18x18 from " + icon.string())) << d.dump();
}

}  // namespace
}  // namespace vindle::test
