// A frame as the daemon draws it on two monitors of different widths: the modules' blocks
// planned once, laid out, rendered and copied into both bar windows (each with the surface of its
// size), on the X server named by DISPLAY (skipped without one); a frame that changes only the
// clock's seconds against a whole one; and what making the two surfaces anew on every frame
// would add.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "bars/bar_set.hpp"
#include "render/color.hpp"
#include "util/error.hpp"
#include "x11/connection.hpp"
#include "x11/xcb_ptr.hpp"

namespace {

using namespace vindle;

const std::vector<std::string> kFonts{"DejaVu Sans Mono:size=10"};

modules::NamedOutput text_of(std::string module, std::string text) {
  return {std::move(module),
          modules::ModuleOutput::text(std::move(text), render::Color::from_hex("#e0e0e0"))};
}

bars::FramePlan plan_with_clock(int second) {
  return bars::plan_frame(
      {text_of("workspaces", "1"), text_of("window_title", "vindle - Terminal - ~/src/vindle")}, {},
      {text_of("cpu", "CPU 12%"), text_of("memory", "MEM 41%"),
       text_of("datetime", "Tue 14 May 12:34:" + std::to_string(10 + second % 50))});
}

// Bars on the X server named by DISPLAY, mapped, drawn over a solid background. Without a
// server, or when the bars cannot be made, the benchmark is skipped and `bars` stays empty.
struct Bars {
  Bars(benchmark::State& state, const std::vector<x11::MonitorInfo>& monitors) {
    if (std::getenv("DISPLAY") == nullptr) {
      state.SkipWithError("no X server (DISPLAY)");
      return;
    }
    spdlog::set_level(spdlog::level::warn);
    try {
      connection = std::make_unique<x11::Connection>();
      bars.emplace(*connection, monitors, 32, 1.0, kFonts);
      bars->map_all(*connection);
    } catch (const Error& e) {
      bars.reset();
      state.SkipWithError(e.what());
    }
  }

  // Draws the frame with the clock at `second`, and waits until the server has taken it.
  void draw(int second) {
    bars->draw(*connection, plan_with_clock(second), style, nullptr);
    xcb_connection_t* c = connection->raw();
    const x11::Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  std::unique_ptr<x11::Connection> connection;
  std::optional<bars::BarSet> bars;
  bars::FrameStyle style{render::Background::solid(render::Color::from_hex("#1a1a1a")), 32,
                         render::Insets{}};
};

// Frames whose clock's seconds change, the bytes of pixels each sends as "bytes_per_frame";
// with `whole`, invalidated before each, so drawn and sent whole.
void draw_frames(benchmark::State& state, Bars& bars, bool whole) {
  int second = 0;
  bars.draw(second++);
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (whole) bars.bars->invalidate();
    bars.draw(second++);
    bytes += bars.bars->last_frame_bytes();
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void BM_FrameOnTwoBarSizes(benchmark::State& state) {
  Bars bars(state, {{"wide", 0, 0, 1920, 1080, true}, {"narrow", 0, 100, 1280, 1024, false}});
  if (bars.bars) draw_frames(state, bars, false);
}
BENCHMARK(BM_FrameOnTwoBarSizes)->Unit(benchmark::kMicrosecond);

// One 1920-pixel bar whose clock shows seconds, nothing else changing: each frame draws and sends
// only the clock's columns, or (Whole) the whole bar.
void BM_SecondsOnlyFrame(benchmark::State& state, bool whole) {
  Bars bars(state, {{"wide", 0, 0, 1920, 1080, true}});
  if (bars.bars) draw_frames(state, bars, whole);
}
BENCHMARK_CAPTURE(BM_SecondsOnlyFrame, Changed, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SecondsOnlyFrame, Whole, true)->Unit(benchmark::kMicrosecond);

// The two surfaces made anew, as a frame would need if it kept only one surface for both sizes.
void BM_TwoSurfacesMadeAnew(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  for (auto _ : state) {
    render::RenderSurface wide(1920, 32);
    render::RenderSurface narrow(1280, 32);
    benchmark::DoNotOptimize(wide.surface());
    benchmark::DoNotOptimize(narrow.surface());
  }
}
BENCHMARK(BM_TwoSurfacesMadeAnew)->Unit(benchmark::kMicrosecond);

}  // namespace
