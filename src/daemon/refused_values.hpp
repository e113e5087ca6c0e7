#pragma once

// Configured values the bar cannot run with. At start-up one of them ends the daemon; a reload
// refuses it before any window is touched, and the bar keeps the value it had for that key.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/types.hpp"

namespace vindle::x11 {
class Connection;
}  // namespace vindle::x11

namespace vindle::daemon {

// One refused value: its key as the files write it, and a message that names the value and what
// is wrong with it.
struct RefusedValue {
  std::string key;      // "background", "height"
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

// The message with the key and the file that set it: `... (key "background" in FILE)`; an empty
// file stands for the built-in defaults.
std::string where_set(const RefusedValue& refused, const std::filesystem::path& file);

}  // namespace vindle::daemon
