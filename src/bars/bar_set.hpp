#pragma once

// The bars and everything that draws them: one window per monitor, a render surface per bar size,
// the text renderer, the frame now in the windows and the hit regions it left.

#include <cairo.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bars/bar_backgrounds.hpp"
#include "bars/bar_windows.hpp"
#include "bars/frame.hpp"
#include "bars/hit_test.hpp"
#include "bars/redraw.hpp"
#include "render/block.hpp"
#include "render/gradient.hpp"
#include "render/surface.hpp"
#include "render/text.hpp"
#include "x11/monitors.hpp"
#include "x11/pixmap.hpp"
#include "x11/window.hpp"

namespace vindle::x11 {
class Connection;
}  // namespace vindle::x11

namespace vindle::bars {

// The first bar's frame while it is drawn, as the system tray sees it.
struct FirstBarFrame {
  cairo_t* context = nullptr;  // the frame's drawing context
  // The laid-out blocks with their owners, in the first bar's window pixels.
  const std::vector<BlockOwner>& blocks;
  // The last of those blocks owned by the module "tray"; null when there is none.
  const BlockOwner* tray_block = nullptr;
  double height = 0.0;  // the configured bar height
};

// The system tray's part in drawing, on the first bar of every frame drawn: place() once the
// blocks are laid out, paint() after the blocks it draws over were drawn again (a frame that
// draws only some columns clips it to them). A frame equal to the one in the windows is not
// drawn and calls neither, and a frame that keeps the tray block as it was need not paint it
// again, so whoever changes what the hook draws (an icon came, went or changed) calls
// BarSet::repaint_tray() before the next one.
class FirstBarHook {
 public:
  virtual ~FirstBarHook() = default;
  // The blocks are laid out, not yet rendered: the docked XEmbed icons follow the tray block.
  virtual void place(const FirstBarFrame& frame) = 0;
  // The blocks are rendered: draws the StatusNotifierItem icons over them and returns where it
  // drew each one, for the clicks.
  virtual std::vector<SniIconPosition> paint(const FirstBarFrame& frame) = 0;
};

// The bars of the daemon and everything that draws them: the bar windows (BarWindows, in monitor
// order; the first one is the tray's embedder), one render surface per bar size (kept between
// frames, so bars of different widths do not recreate a surface per bar and frame), the text
// renderer, what the windows show now, and the hit regions it left. Owned by the daemon's state
// and used from the main thread only.
//
// What changed is asked at two levels: a frame from the modules is planned only when some
// module's output differs from the one in the windows (outputs_if_changed, frame.hpp); then each
// bar draws again and sends only what plan_redraw (redraw.hpp) chooses: the columns of the blocks
// that changed when every block keeps its place, else the whole bar. invalidate() when the
// windows' content is gone or the drawing set-up changed.
class BarSet {
 public:
  // Start-up: one bar per monitor (see BarWindows), the render surfaces and the text renderer.
  // Throws "Failed to create bar for monitor {}", the opacity's error, or "Failed to create
  // render surface". The height is one refused_height accepts for the widest monitor.
  BarSet(const x11::Connection& connection, const std::vector<x11::MonitorInfo>& monitors,
         std::uint16_t height, double opacity, const std::vector<std::string>& fonts);
  ~BarSet();
  BarSet(const BarSet&) = delete;
  BarSet& operator=(const BarSet&) = delete;

  const std::vector<x11::BarWindow>& windows() const { return windows_->all(); }
  bool is_bar_window(xcb_window_t window) const { return windows_->contains(window); }
  // The first bar's window, XCB_NONE without bars.
  xcb_window_t first_window() const { return windows_->first(); }
  // The width of the widest bar, 0 without bars.
  std::uint16_t widest() const { return windows_->widest(); }

  // The hit regions of the last frame: each bar window's blocks, and the first bar's icons.
  const BlockOwnerMap& block_owners() const { return block_owners_; }
  const std::vector<SniIconPosition>& sni_positions() const { return sni_positions_; }

  // Draws `plan` into every bar, in order; `first_bar_hook` (may be null) takes part in the first
  // bar's. A plan equal to the one in the windows is not drawn again. Throws the first error met
  // ("Failed to resize render surface", "Failed to create Cairo context", a cairo status, the
  // copy's error); bars drawn before it keep the new frame.
  void draw(const x11::Connection& connection, FramePlan plan, const FrameStyle& style,
            FirstBarHook* first_bar_hook);
  // Draws what the modules of `registry` show now, as above, taking each module's output once.
  // A frame equal to the one in the windows is found so without copying any output.
  void draw(const x11::Connection& connection, const modules::ModuleRegistry& registry,
            const FrameStyle& style, FirstBarHook* first_bar_hook);
  // The next frame is drawn whole, even one equal to the last.
  void invalidate() { drawn_.forget(); }
  // The server showed (exposed) `window`, a bar or not, with the event's full sequence number.
  // True when the bar needs drawing again: its content is gone, unless the last whole frame it
  // was sent reached the server after the exposure (a bar drawn right after it was mapped or
  // resized). The next frame then draws it whole, and only it.
  bool exposed(xcb_window_t window, std::uint32_t sequence);
  // What the tray draws in its block changed (an item's icon): the next frame draws that block's
  // columns of the first bar again, even when no block changed.
  void repaint_tray() { tray_changed_ = true; }

  // The bytes of pixels the last frame sent to the windows, all bars together.
  std::size_t last_frame_bytes() const { return drawn_.bytes; }

  // The style of frames for `config`: its height and padding, and its background, converted
  // anew only when the configured one differs from the one converted last, not for every frame.
  // Throws config_to_background's error.
  const FrameStyle& style_for(const config::BarConfig& config);

  void map_all(const x11::Connection& connection) const { windows_->map_all(connection); }
  void unmap_all(const x11::Connection& connection) const { windows_->unmap_all(connection); }

  // A new bar height (reload), one refused_height accepts for the widest bar: every bar keeps
  // its width, and gets new render surfaces. Throws "Failed to create new render surface" before
  // any window is touched, or the first resize's error.
  void set_height(const x11::Connection& connection, std::uint16_t height);
  // New fonts (reload): a new text renderer.
  void set_fonts(const std::vector<std::string>& fonts);

  // Follows a new monitor list (never empty): see BarWindows::follow_monitors. Then the render
  // surfaces follow the bar sizes. Throws a move's or resize's error, or "Failed to create new
  // render surface"; a new bar that cannot be made is only logged.
  void follow_monitors(const x11::Connection& connection,
                       const std::vector<x11::MonitorInfo>& monitors, std::uint16_t height,
                       double opacity, bool visible);
  // A bar window got a new parent; true when that placed a bar on another monitor, which then
  // needs a whole frame (see BarWindows::reparented).
  bool reparented(const x11::Connection& connection, xcb_window_t window, xcb_window_t parent,
                  bool visible);
  // Whether `window` is a bar or a window manager's frame around one.
  bool holds_bar(xcb_window_t window) const { return windows_->holds_bar(window); }
  // Places again the bars a window manager shows outside their monitors (see
  // BarWindows::correct); true when a window was moved or resized, which needs a whole frame.
  bool correct_placement(const x11::Connection& connection, bool visible);
  // Places the bars a window manager did not let go of in time; true when it placed any.
  bool place_overdue(const x11::Connection& connection, bool visible,
                     BarWindows::Clock::time_point now);

 private:
  using Size = std::pair<std::uint16_t, std::uint16_t>;  // width, height
  using Image = std::shared_ptr<const BarImage>;

  // What the windows show: the frame last drawn and, per window and per surface, its image.
  struct Drawn {
    std::optional<FramePlan> plan;
    // The outputs `plan` was made from, when it was drawn from a registry.
    std::optional<FrameOutputs> outputs;
    std::optional<FrameStyle> style;
    // What each bar window shows and each surface holds (null or absent: not known, drawn whole
    // next). A surface shared by bars of one size holds the last one's.
    std::map<xcb_window_t, Image> shown;
    std::map<Size, Image> held;
    // The sequence number of the last whole frame sent to each window.
    std::map<xcb_window_t, std::uint32_t> sent_whole;
    std::size_t block_count = 0;  // of the last bar, for the log line
    std::size_t bytes = 0;        // sent by the last frame

    void forget() {
      plan.reset();
      outputs.reset();
      shown.clear();
      held.clear();
    }
  };

  // Keeps a render surface for each bar size at `height` and drops the others; a new one that
  // cannot be made throws with `context` on top (the surfaces are then left as they were). The
  // connection's socket is made to take the largest frame at once.
  void keep_surfaces_for_bars(const x11::Connection& connection, std::uint16_t height,
                              std::string_view context);
  render::RenderSurface& surface_for(Size size);
  // After windows were moved, resized, made or let go: a whole frame next, in surfaces of the new
  // sizes.
  void windows_changed(const x11::Connection& connection);
  void draw_plan(const x11::Connection& connection, FramePlan plan, const FrameStyle& style,
                 FirstBarHook* first_bar_hook);
  // Draws `plan` into the window of bar `index` and sends it what plan_redraw chose; returns the
  // number of blocks laid out.
  std::size_t draw_window(const x11::Connection& connection, std::size_t index,
                          const FramePlan& plan, const FrameStyle& style,
                          FirstBarHook* first_bar_hook);
  // Whether a bar the server shows has lost what it showed (exposed) and waits for a frame.
  bool windows_behind() const;
  // The line of every frame asked for. One equal to the frame in the windows counts as drawn: its
  // line is logged although nothing is sent.
  void log_frame_drawn() const;

  std::optional<BarWindows> windows_;  // reset first when the set goes
  std::map<Size, render::RenderSurface> surfaces_;
  BarBackgrounds backgrounds_;  // of the drawn style
  std::optional<render::TextRenderer> text_renderer_;
  // The configured background that `style_` was made from.
  std::optional<config::BackgroundConfig> style_background_;
  FrameStyle style_;
  BlockOwnerMap block_owners_;
  std::vector<SniIconPosition> sni_positions_;
  Drawn drawn_;
  bool tray_changed_ = false;
};

}  // namespace vindle::bars
