// The daemon's bars on a private Xvfb: one render surface per bar size, the frames in every
// window, and the first bar's hook for the system tray.

#include "bars/bar_set.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "modules/registry.hpp"
#include "render/color.hpp"
#include "support/fake_module.hpp"
#include "support/x_inspect.hpp"
#include "support/x_server.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "x11/connection.hpp"
#include "x11/event.hpp"

namespace vindle::bars {
namespace {

constexpr std::uint32_t kBackground = 0x336699;
constexpr std::uint32_t kIconColor = 0xff0000;
const std::vector<std::string> kFonts{"DejaVu Sans Mono:size=10"};

modules::NamedOutput text_of(std::string module, std::string text) {
  return {std::move(module), modules::ModuleOutput::text(std::move(text), render::Color{})};
}

// A clock on the left and the tray's block in the centre.
FramePlan clock_and_tray(const std::string& time) {
  return plan_frame({text_of("datetime", time)}, {text_of("tray", "[icons]")}, {});
}

FrameStyle style(std::uint16_t height = 32) {
  return {render::Background::solid(render::Color::from_hex("#336699")), height, {}};
}

// The captured messages that start with `prefix`.
std::vector<std::string> messages_starting(const log::Capture& logs, std::string_view prefix) {
  std::vector<std::string> found;
  for (auto& m : logs.messages()) {
    if (m.starts_with(prefix)) found.push_back(std::move(m));
  }
  return found;
}

std::size_t surfaces_created(const log::Capture& logs) {
  return messages_starting(logs, "Created Cairo ImageSurface").size();
}

// Records what the daemon hands the tray on each frame, and draws one square "icon" inside the
// tray block.
class FakeTray : public FirstBarHook {
 public:
  void place(const FirstBarFrame& frame) override {
    ++placed;
    tray_block = frame.tray_block ? std::optional<BlockOwner>(*frame.tray_block) : std::nullopt;
    blocks = frame.blocks.size();
    height = frame.height;
  }
  std::vector<SniIconPosition> paint(const FirstBarFrame& frame) override {
    ++painted;
    if (!frame.tray_block) return {};
    const SniIconPosition icon{"app", frame.tray_block->x + 2, 8, 10, 10};
    cairo_set_source_rgb(frame.context, ((color >> 16) & 0xff) / 255.0,
                         ((color >> 8) & 0xff) / 255.0, (color & 0xff) / 255.0);
    cairo_rectangle(frame.context, icon.x, icon.y, icon.width, icon.height);
    cairo_fill(frame.context);
    return {icon};
  }

  std::uint32_t color = kIconColor;
  int placed = 0;
  int painted = 0;
  std::optional<BlockOwner> tray_block;
  std::size_t blocks = 0;
  double height = 0.0;
};

class BarSetTest : public ::testing::Test {
 protected:
  // Bars side by side along the top of the screen, `widths` wide.
  static std::vector<x11::MonitorInfo> monitors(const std::vector<std::uint16_t>& widths) {
    std::vector<x11::MonitorInfo> list;
    std::int16_t x = 0;
    for (const auto w : widths) {
      list.push_back({"M" + std::to_string(list.size()), x, 0, w, 1080, list.empty()});
      x = static_cast<std::int16_t>(x + w);
    }
    return list;
  }

  void sync() {
    connection_.flush();
    test::round_trip(connection_.raw());
  }

  // Hands the bars every exposure the server has sent; true when one asks for a frame.
  bool exposures_ask_for_a_frame(BarSet& bars) {
    sync();
    bool asked = false;
    while (const auto event = connection_.poll_event()) {
      if (x11::event_kind(*event) != XCB_EXPOSE) continue;
      const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(*event);
      asked |= bars.exposed(expose.window, event->full_sequence);
    }
    return asked;
  }

  std::vector<std::uint32_t> pixels(const x11::BarWindow& bar) {
    sync();
    return test::read_pixels(probe_.get(), bar.window(), 0, 0, bar.width(), bar.height());
  }

  test::XvfbServer server_{test::XvfbOptions{3000, 1080, true}};
  x11::Connection connection_{server_.display()};
  x11::XcbConnectionPtr probe_ = server_.connect();
};

TEST_F(BarSetTest, KeepsOneSurfacePerBarSizeAcrossFrames) {
  log::Capture logs;
  BarSet bars(connection_, monitors({1000, 920, 1000}), 32, 1.0, kFonts);
  EXPECT_TRUE(logs.has(spdlog::level::debug, "Created Cairo ImageSurface 1000x32"));
  EXPECT_TRUE(logs.has(spdlog::level::debug, "Created Cairo ImageSurface 920x32"));
  EXPECT_EQ(surfaces_created(logs), 2u);
  bars.map_all(connection_);

  bars.draw(connection_, clock_and_tray("12:00"), style(), nullptr);
  bars.draw(connection_, clock_and_tray("12:01"), style(), nullptr);
  EXPECT_EQ(surfaces_created(logs), 2u) << "no surface is made while drawing";

  // Every bar holds a whole frame of its own width: the background reaches its right edge and
  // the clock is drawn on its left.
  for (const auto& bar : bars.windows()) {
    const auto shown = pixels(bar);
    EXPECT_EQ(shown.back(), kBackground) << bar.width();
    EXPECT_NE(std::count(shown.begin(), shown.end(), kBackground),
              static_cast<std::ptrdiff_t>(shown.size()))
        << bar.width();
    ASSERT_TRUE(bars.block_owners().contains(bar.window()));
    EXPECT_EQ(bars.block_owners().at(bar.window()).size(), 2u);
  }
  // The centre group follows each bar's width.
  const auto centre = [&](const x11::BarWindow& bar) {
    return bars.block_owners().at(bar.window()).back().x;
  };
  EXPECT_GT(centre(bars.windows()[0]), centre(bars.windows()[1]));
  EXPECT_EQ(surfaces_created(logs), 2u);
}

TEST_F(BarSetTest, SurfacesFollowTheBarSizes) {
  BarSet bars(connection_, monitors({1000, 920}), 32, 1.0, kFonts);
  bars.map_all(connection_);
  log::Capture logs;

  // A new height: every size anew.
  bars.set_height(connection_, 40);
  EXPECT_EQ(messages_starting(logs, "Resized"),
            (std::vector<std::string>{"Resized bar to 1000x40", "Resized bar to 920x40"}));
  EXPECT_EQ(messages_starting(logs, "Created"),
            (std::vector<std::string>{"Created Cairo ImageSurface 1000x40",
                                      "Created Cairo ImageSurface 920x40"}));

  // A monitor grows: a surface for its new size only; the other one is kept.
  logs.clear();
  bars.follow_monitors(connection_, monitors({1000, 1200}), 40, 1.0, true);
  EXPECT_TRUE(logs.has(spdlog::level::debug, "Created Cairo ImageSurface 1200x40"));
  EXPECT_EQ(surfaces_created(logs), 1u);
  bars.draw(connection_, clock_and_tray("12:00"), style(40), nullptr);
  EXPECT_EQ(surfaces_created(logs), 1u);
  EXPECT_EQ(pixels(bars.windows()[1]).back(), kBackground);
}

// A plugged monitor costs one whole frame per bar. The new bar gets its frame once the server has
// shown it (sent before, a window manager that maps the bar in its own time would lose it), and
// an exposure that a later whole frame painted over asks for nothing.
TEST_F(BarSetTest, APluggedMonitorSendsEachBarOneWholeFrame) {
  BarSet bars(connection_, monitors({1000}), 32, 1.0, kFonts);
  bars.map_all(connection_);
  bars.draw(connection_, clock_and_tray("12:00"), style(), nullptr);
  EXPECT_EQ(bars.last_frame_bytes(), 4u * 32 * 1000);
  EXPECT_FALSE(exposures_ask_for_a_frame(bars)) << "the frame came after the mapping";

  bars.follow_monitors(connection_, monitors({1000, 920}), 32, 1.0, true);
  bars.draw(connection_, clock_and_tray("12:00"), style(), nullptr);
  EXPECT_EQ(bars.last_frame_bytes(), 4u * 32 * 1000) << "the new bar is not shown yet";
  EXPECT_TRUE(exposures_ask_for_a_frame(bars));
  bars.draw(connection_, clock_and_tray("12:00"), style(), nullptr);
  EXPECT_EQ(bars.last_frame_bytes(), 4u * 32 * 920) << "only the new bar";
  EXPECT_FALSE(exposures_ask_for_a_frame(bars));
  EXPECT_EQ(pixels(bars.windows()[1]).back(), kBackground);

  // Hidden and shown again, a bar the server exposes after its last frame is drawn again, alone.
  bars.unmap_all(connection_);
  bars.map_all(connection_);
  EXPECT_TRUE(exposures_ask_for_a_frame(bars));
  bars.draw(connection_, clock_and_tray("12:00"), style(), nullptr);
  EXPECT_EQ(bars.last_frame_bytes(), 4u * 32 * (1000 + 920));
}

// A bar let go on a change of monitors takes its hit regions with it; the first bar, kept, keeps
// its own until the next frame.
TEST_F(BarSetTest, BarsLetGoLeaveNoHitRegionsBehind) {
  BarSet bars(connection_, monitors({1000, 920, 1000}), 32, 1.0, kFonts);
  bars.map_all(connection_);
  bars.draw(connection_, clock_and_tray("12:00"), style(), nullptr);
  const xcb_window_t first = bars.windows()[0].window();
  std::vector<xcb_window_t> gone;
  for (std::size_t i = 1; i < bars.windows().size(); ++i)
    gone.push_back(bars.windows()[i].window());

  bars.follow_monitors(connection_, monitors({1000, 920}), 32, 1.0, true);
  EXPECT_TRUE(bars.block_owners().contains(first));
  for (const auto window : gone) EXPECT_FALSE(bars.block_owners().contains(window)) << window;
  bars.draw(connection_, clock_and_tray("12:00"), style(), nullptr);
  EXPECT_EQ(bars.block_owners().size(), 2u);
}

TEST_F(BarSetTest, TheTrayTakesPartInTheFirstBarOfEachFrameDrawn) {
  BarSet bars(connection_, monitors({1000, 920}), 32, 1.0, kFonts);
  bars.map_all(connection_);
  FakeTray tray;

  bars.draw(connection_, clock_and_tray("12:00"), style(), &tray);
  EXPECT_EQ(tray.placed, 1);
  EXPECT_EQ(tray.painted, 1);
  EXPECT_EQ(tray.blocks, 2u);
  EXPECT_EQ(tray.height, 32.0);
  const auto& first = bars.windows()[0];
  ASSERT_TRUE(tray.tray_block);
  EXPECT_EQ(*tray.tray_block, bars.block_owners().at(first.window()).back());
  const SniIconPosition icon{"app", tray.tray_block->x + 2, 8, 10, 10};
  EXPECT_EQ(bars.sni_positions(), std::vector<SniIconPosition>{icon});

  // The icon is drawn over the blocks of the first bar, and nowhere on the second.
  const auto at = [](const std::vector<std::uint32_t>& shown, const x11::BarWindow& bar, double x,
                     double y) {
    return shown[static_cast<std::size_t>(y) * bar.width() + static_cast<std::size_t>(x)];
  };
  EXPECT_EQ(at(pixels(first), first, icon.x + 5, icon.y + 5), kIconColor);
  const auto second = pixels(bars.windows()[1]);
  EXPECT_EQ(std::count(second.begin(), second.end(), kIconColor), 0);

  // A frame equal to the one shown is not drawn: the tray is not asked again and the icons keep
  // their places. Once invalidated, it is drawn whole.
  bars.draw(connection_, clock_and_tray("12:00"), style(), &tray);
  EXPECT_EQ(tray.painted, 1);
  EXPECT_EQ(bars.sni_positions().size(), 1u);
  bars.invalidate();
  bars.draw(connection_, clock_and_tray("12:00"), style(), &tray);
  EXPECT_EQ(tray.placed, 2);
  EXPECT_EQ(tray.painted, 2);

  // Without a "tray" block the tray is still asked, with no block to draw into.
  bars.draw(connection_, plan_frame({text_of("datetime", "12:00")}, {}, {}), style(), &tray);
  EXPECT_EQ(tray.painted, 3);
  EXPECT_FALSE(tray.tray_block);
  EXPECT_TRUE(bars.sni_positions().empty());
}

// What the tray draws in its block changed (an item's icon) while no block did: only the tray
// block's columns of the first bar are drawn and sent again, and they end as a whole frame would.
TEST_F(BarSetTest, ARepaintedTraySendsOnlyItsColumnsOfTheFirstBar) {
  BarSet bars(connection_, monitors({1000, 920}), 32, 1.0, kFonts);
  // Below the first set: both shown whole on the screen.
  BarSet whole(connection_, {{"W0", 0, 100, 1000, 400, true}, {"W1", 1000, 100, 920, 400, false}},
               32, 1.0, kFonts);
  bars.map_all(connection_);
  whole.map_all(connection_);
  FakeTray tray;
  bars.draw(connection_, clock_and_tray("12:00"), style(), &tray);
  EXPECT_EQ(bars.last_frame_bytes(), 4u * 32 * (1000 + 920));
  ASSERT_TRUE(tray.tray_block);

  tray.color = 0x00ff00;
  bars.repaint_tray();
  bars.draw(connection_, clock_and_tray("12:00"), style(), &tray);
  EXPECT_EQ(tray.painted, 2);
  // The block's columns, and the ink of its text at most a few columns beside them.
  EXPECT_GE(bars.last_frame_bytes(), 4u * 32 * static_cast<std::size_t>(tray.tray_block->width));
  EXPECT_LE(bars.last_frame_bytes(),
            4u * 32 * static_cast<std::size_t>(tray.tray_block->width + 2 * kJoinedGap));
  EXPECT_EQ(bars.sni_positions().size(), 1u);

  // Asked once: the next equal frame sends nothing.
  bars.draw(connection_, clock_and_tray("12:00"), style(), &tray);
  EXPECT_EQ(tray.painted, 2);

  FakeTray whole_tray;
  whole_tray.color = 0x00ff00;
  whole.draw(connection_, clock_and_tray("12:00"), style(), &whole_tray);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(pixels(bars.windows()[i]), pixels(whole.windows()[i])) << "bar " << i;
  }
}

TEST_F(BarSetTest, DrawsFromTheModulesOnlyAFrameThatChanged) {
  log::Capture logs;
  BarSet bars(connection_, monitors({1000, 920}), 32, 1.0, kFonts);
  bars.map_all(connection_);
  // The clock keeps its output, the tray's block is made anew on each call.
  config::BarConfig config;
  config.modules_left = {"datetime"};
  config.modules_center = {"tray"};
  config.modules_right = {};
  modules::ModuleFactories factories;
  auto clock = std::make_shared<test::ModuleProbe>();
  clock->texts = std::vector<std::string>{"12:00"};
  clock->keeps_output = true;
  auto icons = std::make_shared<test::ModuleProbe>();
  icons->texts = std::vector<std::string>{"[icons]"};
  for (const auto& [name, probe] : {std::pair{"datetime", clock}, std::pair{"tray", icons}}) {
    factories.builtins[name] = [name, probe](const config::ModulesConfig&) {
      return std::make_unique<test::FakeModule>(name, probe);
    };
  }
  auto registry = modules::ModuleRegistry::from_config(config, factories);
  FakeTray tray;
  // Every call counts as a frame drawn in the log, whether or not it had to be sent.
  const auto logged = [&] { return messages_starting(logs, "Drew bar with 2 blocks").size(); };

  bars.draw(connection_, registry, style(), &tray);
  EXPECT_EQ(tray.painted, 1);
  const auto first = pixels(bars.windows()[0]);
  bars.draw(connection_, registry, style(), &tray);
  EXPECT_EQ(tray.painted, 1) << "the same frame is not drawn again";
  EXPECT_EQ(logged(), 2u);
  EXPECT_EQ(clock->outputs, 0) << "a kept output is compared where it lies";

  clock->texts = std::vector<std::string>{"12:01"};
  registry.update("datetime");  // a kept output changes with an update
  bars.draw(connection_, registry, style(), &tray);
  EXPECT_EQ(tray.painted, 2);
  EXPECT_NE(pixels(bars.windows()[0]), first);
  EXPECT_EQ(logged(), 3u);

  // A frame drawn from a plan, equal to the modules' next one: that one is not drawn again.
  bars.draw(connection_, clock_and_tray("12:00"), style(), &tray);
  EXPECT_EQ(tray.painted, 3);
  EXPECT_EQ(pixels(bars.windows()[0]), first);
  clock->texts = std::vector<std::string>{"12:00"};
  registry.update("datetime");
  bars.draw(connection_, registry, style(), &tray);
  EXPECT_EQ(tray.painted, 3);
  EXPECT_EQ(logged(), 5u);
  // Once invalidated, drawn whole.
  bars.invalidate();
  bars.draw(connection_, registry, style(), &tray);
  EXPECT_EQ(tray.painted, 4);
}

// A block of `text` at least `min_width` wide, with a background and lines of its own.
modules::NamedOutput framed_of(std::string module, std::string text, double min_width) {
  auto output = modules::ModuleOutput::text(std::move(text), render::Color::from_hex("#e0e0e0"));
  auto& style = output.blocks.front().style;
  style.min_width = min_width;
  style.background = render::Background::solid(render::Color::from_hex("#285577"));
  style.radius = 4;
  style.underline = render::LineStyle{render::Color::from_hex("#ff5555"), 2};
  style.margin = render::Insets{3, 3, 0, 0};
  return {std::move(module), std::move(output)};
}

// Four bars side by side from `y` down: the first (the tray's), two of one width and a narrow one.
std::vector<x11::MonitorInfo> four_bars_at(std::int16_t y) {
  return {{"A", 0, y, 700, 400, true},
          {"B", 700, y, 800, 400, false},
          {"C", 1500, y, 800, 400, false},
          {"D", 2300, y, 620, 400, false}};
}

// Frames that keep every block where it was draw and send only the changed blocks' columns, and
// leave the pixels a whole frame draws: over a solid background and gradients, on bars of one
// width (the second drawn from the surface the first left) and of others, the first with the
// tray's icon over its blocks. Beside the bars drawn
// frame after frame, a second set draws each frame whole.
TEST_F(BarSetTest, FramesThatKeepThePlacesLeaveThePixelsOfAWholeFrame) {
  const auto color = [](const char* hex) { return render::Color::from_hex(hex); };
  const std::vector<render::ColorStop> stops{
      {color("#102030"), 0.0}, {color("#a04060"), 0.6}, {color("#20c0f0"), 1.0}};
  const std::vector<std::pair<const char*, render::Background>> backgrounds{
      {"solid", render::Background::solid(color("#336699"))},
      {"horizontal", render::Background::gradient(
                         render::Gradient::Linear{render::LinearDirection::Horizontal, stops})},
      {"diagonal", render::Background::gradient(
                       render::Gradient::Linear{render::LinearDirection::Diagonal, stops})},
      {"radial", render::Background::gradient(render::Gradient::Radial{stops, 0.3, 0.5, 2.0})},
  };
  // The clock's seconds, a text that shrinks inside a block of fixed width, and a block that
  // grows (it moves the blocks after it: a whole frame).
  enum Sent { kWhole, kSeconds, kColumns };
  struct Step {
    const char* time;
    const char* load;
    const char* title;
    Sent sent;
  };
  const std::vector<Step> steps{
      {"12:00:00", "load 0.10", "editor", kWhole},
      {"12:00:01", "load 0.10", "editor", kSeconds},
      {"12:00:02", "load 0.5", "editor", kColumns},
      {"12:00:02", "load 12.75", "editor", kColumns},
      {"12:00:02", "load 12.75", "a longer title", kWhole},
      {"12:01:59", "load 1.0", "a longer title", kColumns},
  };
  const std::size_t whole = 4 * 32 * (700 + 800 + 800 + 620);
  for (const auto& [name, background] : backgrounds) {
    SCOPED_TRACE(name);
    BarSet changed(connection_, four_bars_at(0), 32, 1.0, kFonts);
    BarSet drawn_whole(connection_, four_bars_at(100), 32, 1.0, kFonts);
    changed.map_all(connection_);
    drawn_whole.map_all(connection_);
    FakeTray tray;
    FakeTray whole_tray;
    const FrameStyle style{background, 32, render::Insets{4, 8, 2, 2}};
    for (const auto& step : steps) {
      SCOPED_TRACE(step.time + std::string(" ") + step.load + " " + step.title);
      const auto plan = [&] {
        return plan_frame({text_of("workspaces", "1 2 3"), text_of("window_title", step.title)},
                          {framed_of("load", step.load, 140), text_of("tray", "[icons]")},
                          {text_of("cpu", "CPU"), framed_of("datetime", step.time, 0)});
      };
      changed.draw(connection_, plan(), style, &tray);
      if (step.sent == kWhole) {
        EXPECT_EQ(changed.last_frame_bytes(), whole);
      } else {
        EXPECT_GT(changed.last_frame_bytes(), 0u);
        EXPECT_LT(changed.last_frame_bytes(), whole / 2);
      }
      // A clock's seconds: at most 32 KiB a bar.
      if (step.sent == kSeconds) {
        EXPECT_LE(changed.last_frame_bytes(), 4u * 32 * 1024);
      }
      drawn_whole.invalidate();
      drawn_whole.draw(connection_, plan(), style, &whole_tray);
      EXPECT_EQ(drawn_whole.last_frame_bytes(), whole);
      for (std::size_t i = 0; i < 4; ++i) {
        const auto width = changed.windows()[i].width();
        const auto got = pixels(changed.windows()[i]);
        const auto expected = pixels(drawn_whole.windows()[i]);
        const auto [at, _] = std::mismatch(got.begin(), got.end(), expected.begin());
        const auto k = static_cast<std::size_t>(at - got.begin());
        EXPECT_EQ(k, got.size()) << "bar " << i << " differs first at (" << k % width << ", "
                                 << k / width << "): " << std::hex << got[k % got.size()]
                                 << " instead of " << expected[k % got.size()];
      }
      EXPECT_EQ(changed.sni_positions(), drawn_whole.sni_positions());
    }
  }
}

TEST_F(BarSetTest, FrameStyleFollowsTheConfiguration) {
  BarSet bars(connection_, monitors({1000}), 32, 1.0, kFonts);
  config::BarConfig config;
  config.background = std::string("#336699");
  config.height = 30;
  config.padding = config::Padding{1.0, 2.0, 3.0, 4.0};  // top, right, bottom, left
  const FrameStyle& solid = bars.style_for(config);
  EXPECT_EQ(solid.background, render::Background::solid(render::Color::from_hex("#336699")));
  EXPECT_EQ(solid.height, 30);
  EXPECT_EQ(solid.padding, (render::Insets{4.0, 2.0, 1.0, 3.0}));  // left, right, top, bottom

  config::GradientConfig gradient;
  gradient.stops = {{0.0, "#000000"}, {1.0, "#ffffff"}};
  config.background = gradient;
  config.height = 40;
  const auto& shaded = bars.style_for(config);
  EXPECT_EQ(shaded.background, config_to_background(config.background));
  EXPECT_EQ(shaded.height, 40);

  // A colour that does not parse fails every time it is asked for; a good one works again.
  config.background = std::string("#zz");
  for (int i = 0; i < 2; ++i) {
    try {
      bars.style_for(config);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Invalid background color: #zz");
    }
  }
  config.background = std::string("#336699");
  EXPECT_EQ(bars.style_for(config).background,
            render::Background::solid(render::Color::from_hex("#336699")));
}

TEST_F(BarSetTest, TheSocketTakesAWholeFrameAtOnce) {
  const BarSet bars(connection_, monitors({1920, 1000}), 32, 1.0, kFonts);
  int size = 0;
  socklen_t length = sizeof size;
  ASSERT_EQ(getsockopt(connection_.file_descriptor(), SOL_SOCKET, SO_SNDBUF, &size, &length), 0);
  // Asked for the largest frame, the kernel doubles the request after capping it at wmem_max.
  std::ifstream limit_file("/proc/sys/net/core/wmem_max");
  std::size_t limit = 0;
  limit_file >> limit;
  const std::size_t frame = 4 * 1920 * 32;
  EXPECT_GE(static_cast<std::size_t>(size), 2 * std::min(frame, limit));
}

}  // namespace
}  // namespace vindle::bars
