#pragma once

// The interface every bar module implements, and the value a module hands to drawing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/block.hpp"
#include "render/color.hpp"

namespace vindle::modules {

// The style of a block that sets only its text colour: padding 8 on the left and right, and
// nothing else (no background, font size, margin, radius, width limits, underline or overline).
// The baseline every module starts its blocks from.
inline render::BlockStyle text_style(render::Color foreground) {
  render::BlockStyle style;
  style.foreground = foreground;
  style.padding = render::Insets{.left = 8.0, .right = 8.0};
  return style;
}

// What a module shows now: its blocks, drawn left to right. No blocks: the module takes no room.
struct ModuleOutput {
  std::vector<render::Block> blocks;

  // One block of `text` in the baseline style of `text_style`.
  static ModuleOutput text(std::string text, render::Color foreground) {
    return ModuleOutput{{render::Block{text_style(foreground), std::move(text)}}};
  }

  bool operator==(const ModuleOutput&) const = default;
};

// One bar module. Each object is owned by one registry entry, which guards it with its own
// read-write lock: `output` runs under the read lock, everything that mutates under the write
// lock, all on the main thread. Modules report no errors: they log or drop their own failures.
class Module {
 public:
  virtual ~Module() = default;

  // The module's own name; valid as long as the module.
  virtual std::string_view name() const = 0;
  // What to draw now.
  virtual ModuleOutput output() const = 0;
  // The output the module keeps between changes, equal to what `output` returns now, or null when
  // the module builds its output on each call. The bar compares a frame it is asked to draw with
  // the one in its windows on every tick: a kept output is compared where it lies, not copied.
  virtual const ModuleOutput* kept_output() const { return nullptr; }
  // The preferred update period in milliseconds. Informative: the main loop updates every module
  // on every tick.
  virtual std::uint64_t interval() const = 0;
  // Refreshes the module's state; true when the bar should be redrawn.
  virtual bool update() = 0;
  // An update asked for by name, by the user (the control command "update") or by the bar after
  // a change of monitors: as `update`, except that slow work its interval paces starts at once
  // unless it is in progress, and state kept from a peer is asked for again.
  virtual bool force_update() { return update(); }
  // A descriptor on which input for the module arrives between its updates (a connection of its
  // own), for the main loop to watch with poll(2); -1 for none. The module reads it only in
  // take_input, so an idle update makes no system call for it.
  virtual int input_fd() const { return -1; }
  // Called when poll(2) reports input_fd() readable: takes what arrived, without waiting, for
  // the next update to show.
  virtual void take_input() {}
  // A press of X button `button` on block `block_index` of the last output, at root position
  // (x, y). Does nothing unless the module overrides it.
  virtual void on_click(std::uint8_t /*button*/, std::size_t /*block_index*/, std::int16_t /*x*/,
                        std::int16_t /*y*/) {}
  // A wheel step (`up` for button 4) on block `block_index`. Does nothing unless overridden.
  virtual void on_scroll(bool /*up*/, std::size_t /*block_index*/, std::int16_t /*x*/,
                         std::int16_t /*y*/) {}

 protected:
  Module() = default;
  Module(const Module&) = default;
  Module& operator=(const Module&) = default;
};

}  // namespace vindle::modules
