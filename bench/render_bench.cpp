// Drawing a typical bar frame: ten blocks laid out and rendered on a 1920x32 surface, and its copy
// into a window of the X server named by DISPLAY (skipped without one). Run with
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/bench/vindle_bench

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "render/layout.hpp"
#include "render/surface.hpp"
#include "render/text.hpp"
#include "util/error.hpp"
#include "x11/connection.hpp"
#include "x11/window.hpp"
#include "x11/xcb_ptr.hpp"

namespace {

using namespace vindle::render;

constexpr std::uint16_t kWidth = 1920;
constexpr std::uint16_t kHeight = 32;

BlockStyle text_style(const char* foreground) {
  BlockStyle style;
  style.foreground = Color::from_hex(foreground);
  style.padding = Insets{8, 8, 0, 0};
  return style;
}

// Five workspaces (one focused and rounded, one underlined), a window title, cpu, memory,
// battery and the clock.
Layout typical_layout() {
  Layout layout;
  for (int i = 1; i <= 5; ++i) {
    BlockStyle style = text_style(i == 1 ? "#ffffff" : "#888888");
    style.margin = Insets{2, 2, 0, 0};
    if (i == 1) {
      style.background = Background::solid(Color::from_hex("#285577"));
      style.radius = 4;
    }
    if (i == 3) style.underline = LineStyle{Color::from_hex("#ff5555"), 2};
    layout.left.push_back(Block{style, std::to_string(i)});
  }
  layout.left.push_back(Block{text_style("#888888"), "vindle - Terminal - ~/src/vindle"});
  layout.right.push_back(Block{text_style("#e0e0e0"), "CPU 12%"});
  layout.right.push_back(Block{text_style("#e0e0e0"), "MEM 41%"});
  BlockStyle battery = text_style("#e0e0e0");
  battery.min_width = 70;
  layout.right.push_back(Block{battery, "BAT 87%"});
  layout.right.push_back(Block{text_style("#e0e0e0"), "Tue 14 May 12:34:56"});
  return layout;
}

// What the daemon does for one bar: clear, paint the background, lay out and render the blocks.
void draw_frame(RenderSurface& surface, const TextRenderer& text, const Layout& layout,
                const Background& background) {
  auto cr = surface.context();
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  background.apply(cr.get(), 0, 0, kWidth, kHeight);
  cairo_rectangle(cr.get(), 0, 0, kWidth, kHeight);
  cairo_fill(cr.get());
  for (const auto& block : layout.compute(text, cr.get(), Insets{8, 16, 0, 0}, kWidth, kHeight)) {
    block.render(cr.get(), text);
  }
}

struct Fixture {
  Fixture() : surface(kWidth, kHeight), text({"DejaVu Sans Mono:size=10"}) {}
  RenderSurface surface;
  TextRenderer text;
  Layout layout = typical_layout();
  Background background = Background::solid(Color::from_hex("#1a1a1a"));
};

// A bar whose texts stay the same between frames.
void BM_FrameUnchangedTexts(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) draw_frame(f.surface, f.text, f.layout, f.background);
}
BENCHMARK(BM_FrameUnchangedTexts);

// The common case: the clock's text changes on every frame.
void BM_FrameChangingClock(benchmark::State& state) {
  Fixture f;
  int second = 0;
  for (auto _ : state) {
    f.layout.right.back().text = "Tue 14 May 12:" + std::to_string(10 + second / 60 % 50) + ":" +
                                 std::to_string(10 + second % 50);
    ++second;
    draw_frame(f.surface, f.text, f.layout, f.background);
  }
}
BENCHMARK(BM_FrameChangingClock);

// A gradient bar background.
void BM_FrameGradientBackground(benchmark::State& state) {
  Fixture f;
  f.background = Background::gradient(
      Gradient::Linear{LinearDirection::Horizontal,
                       {{Color::from_hex("#1a1a1a"), 0.0}, {Color::from_hex("#285577"), 1.0}}});
  for (auto _ : state) draw_frame(f.surface, f.text, f.layout, f.background);
}
BENCHMARK(BM_FrameGradientBackground);

// A mapped 1920x32 bar window on DISPLAY, or nothing without a server.
struct Bar {
  Bar() {
    if (std::getenv("DISPLAY") == nullptr) return;
    spdlog::set_level(spdlog::level::warn);  // the connection's set-up lines, on every run
    try {
      connection = std::make_unique<vindle::x11::Connection>();
      window.emplace(vindle::x11::BarWindow::with_geometry(*connection, 0, 0, kWidth, kHeight));
      window->map(*connection);
      sync();
    } catch (const vindle::Error&) {
      connection.reset();
    }
  }
  // Waits until the server has handled everything sent so far.
  void sync() const {
    xcb_connection_t* c = connection->raw();
    const vindle::x11::Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  std::unique_ptr<vindle::x11::Connection> connection;
  std::optional<vindle::x11::BarWindow> window;
};

// The copy of a frame into the bar window until the server has taken it; with `draw`, after
// drawing the frame with a new clock text (a whole frame as the daemon makes it).
void BM_Copy(benchmark::State& state, bool draw) {
  Bar bar;
  if (!bar.connection) {
    state.SkipWithError("no X server (DISPLAY)");
    return;
  }
  Fixture f;
  draw_frame(f.surface, f.text, f.layout, f.background);
  int second = 0;
  for (auto _ : state) {
    if (draw) {
      f.layout.right.back().text = "Tue 14 May 12:34:" + std::to_string(10 + second++ % 50);
      draw_frame(f.surface, f.text, f.layout, f.background);
    }
    f.surface.copy_to_window(*bar.connection, bar.window->window(), bar.window->gc());
    bar.sync();
  }
}
BENCHMARK_CAPTURE(BM_Copy, CopyToWindow, false);
BENCHMARK_CAPTURE(BM_Copy, FrameDrawAndCopy, true);

}  // namespace
