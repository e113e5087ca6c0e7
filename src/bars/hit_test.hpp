#pragma once

// Which drawn thing lies under the pointer: the lookups a button press makes in the hit regions
// the last frame left behind.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "bars/frame.hpp"

namespace vindle::bars {

// The block regions of the last frame drawn into each bar window, keyed by window id.
using BlockOwnerMap = std::map<std::uint32_t, std::vector<BlockOwner>>;

// The first region of `window`'s list that holds (x, y), in window coordinates. Regions are
// half-open: the left and top edges belong to them, the right and bottom edges do not, so a
// region of zero width or height is never hit. None when the window has no list yet.
std::optional<BlockOwner> hit_test(const BlockOwnerMap& owners, std::uint32_t window, double x,
                                   double y);

// The first StatusNotifierItem icon that holds (x, y), with the same half-open test; null when
// none does. The positions carry no window: they are in the first bar's coordinates, and only
// presses on the first bar may be tested against them.
const SniIconPosition* sni_hit_test(const std::vector<SniIconPosition>& positions, double x,
                                    double y);

}  // namespace vindle::bars
