#pragma once

// Configured values the bar cannot run with. A reload refuses them before any window is touched,
// and the bar keeps the value it had for that key. At start-up a background or height it cannot
// draw ends the daemon; a number out of range takes its built-in default.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/types.hpp"

namespace vindle::x11 {
class Connection;
}  // namespace vindle::x11

namespace vindle::daemon {

// One refused value: its key as the files write it, and a message that names the value and what
// is wrong with it.
struct RefusedValue {
  std::string key;      // "background", "height", "modules.tray.icon_size"
  std::string message;  // "Invalid background color: #zzzzzz"
};

// The background, when it cannot be drawn: "Invalid background color: {}" or "Invalid gradient
// color: {}" (a gradient stop that is not a colour).
std::optional<RefusedValue> refused_background(const config::BarConfig& config);

// The height, when bars up to `widest` pixels wide cannot have it: 0 (the X server refuses a
// window of no height), or more than a render surface and one PutImage of the widest bar's frame
// can hold (RenderSurface::max_height, 32767 at most). "Invalid bar height {}: ...".
std::optional<RefusedValue> refused_height(const x11::Connection& connection, std::uint16_t widest,
                                           std::uint16_t height);

// The numbers of `config` outside the range their key allows (NaN, infinities, negative or absurd
// sizes, sizes beyond what they are drawn with): each takes the value `fallback` has for its key
// (the built-in defaults at start-up, the running configuration on a reload) and is returned, with
// a message naming the value and the range. A number inside something that is used as a whole
// (the background's gradient, the fonts, an icon list, a shadow, an underline) refuses that
// whole, under its key. The ranges are listed in docs/configuration.md. `non_finite` are the
// numbers the reader could not take into `config` (NaN or infinities where whole numbers belong,
// the height's included): each is refused at its key the same way.
std::vector<RefusedValue> refuse_numbers(config::BarConfig& config,
                                         const config::BarConfig& fallback,
                                         std::span<const config::NonFiniteNumber> non_finite = {});

// The message with the key and the file that set it: `... (key "background" in FILE)`; an empty
// file stands for the built-in defaults.
std::string where_set(const RefusedValue& refused, const std::filesystem::path& file);

}  // namespace vindle::daemon
