#pragma once

// The choice of what a frame draws again in one bar, made without drawing anything: which blocks
// changed since the frame its window shows, which columns that touches (a block's text may ink
// columns outside its rectangle), what the bar's render surface must paint again, and what goes
// to the window.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "render/layout.hpp"
#include "render/surface.hpp"

namespace vindle::bars {

// The columns a block may touch when rendered, from the first to past the last (fractions allowed).
using Span = std::pair<double, double>;

// What a bar window shows, or a render surface holds: the blocks of a frame as they were placed,
// the columns each may have touched, and whether the tray drew over them.
struct BarImage {
  std::vector<render::PositionedBlock> placed;
  std::vector<Span> columns;  // one per block of `placed`
  bool hooked = false;

  // Whether both images have the same pixels (the tray's drawing aside: see plan_redraw).
  bool same_pixels(const BarImage& other) const {
    return hooked == other.hooked && placed == other.placed;
  }
};

// What to do for one bar.
struct Redraw {
  enum class Paint {
    Nothing,  // the surface holds the new frame already
    Columns,  // only `runs` are painted again: background, then the blocks that reach into them
    Whole,    // the whole surface is painted
  };
  Paint paint = Paint::Whole;
  // Whether the window gets the whole surface; else only `runs` (nothing when there is none).
  bool send_whole = true;
  // Runs of whole columns, in order and apart: painted again (Columns) and sent (!send_whole).
  std::vector<render::Columns> runs;
  // The blocks to render, in order: every one for Whole, those that reach into `runs` for Columns.
  std::vector<std::size_t> render;
  // What the window shows, and the surface holds, once this is done.
  std::shared_ptr<const BarImage> image;
};

// The columns a placed block may touch when rendered (its rectangle and the ink of its text).
using InkColumns = std::function<Span(const render::PositionedBlock&)>;

// Columns this far apart or closer go out as one run: a PutImage of its own would cost more
// than the few columns between them.
constexpr double kJoinedGap = 8.0;

// The runs of whole columns within a bar `width` wide that cover `spans`, in order, joining runs
// kJoinedGap or less apart.
std::vector<render::Columns> merged_columns(std::vector<Span> spans, double width);

// The inputs of one bar's choice.
struct BarFrame {
  // What the window shows (null: not known, e.g. the bar is new or was exposed) and what the
  // bar's render surface holds (null: not known; a surface is shared by the bars of one size and
  // holds the last one drawn).
  std::shared_ptr<const BarImage> shown;
  std::shared_ptr<const BarImage> held;
  // The new frame's blocks as placed on this bar, and whether the tray draws over them.
  std::vector<render::PositionedBlock> placed;
  bool hooked = false;
  // Blocks whose pixels changed although the block did not (the tray's icons in its block).
  std::vector<std::size_t> repaint;
  double width = 0.0;
};

// Chooses what `frame` draws again: when every block keeps its place in the window, only the
// columns of the blocks that changed, old and new (their ink included), are painted and sent;
// else the whole bar is painted and sent. A surface that holds the new frame already (drawn for
// a bar of the same size, without the tray) is only sent. `ink` is asked only for the blocks
// that changed or whose columns are not known.
Redraw plan_redraw(BarFrame frame, const InkColumns& ink);

}  // namespace vindle::bars
