/*
 * Finds the region under a point by walking a list in order and stopping at the first match, so
 * where regions overlap the earlier one wins.
 */
#include "bars/hit_test.hpp"

namespace vindle::bars {
namespace {

// A region at x 10 with width 5 holds 10 but not 15, so neighbours sharing an edge never both
// match.
template <class Region>
bool contains(const Region& r, double x, double y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

}  // namespace

std::optional<BlockOwner> hit_test(const BlockOwnerMap& owners, std::uint32_t window, double x,
                                   double y) {
  const auto list = owners.find(window);
  if (list == owners.end()) return std::nullopt;
  for (const auto& region : list->second) {
    if (contains(region, x, y)) return region;
  }
  return std::nullopt;
}

// The result points into `positions` and is valid only while that vector is left unmodified;
// hit_test returns a copy instead.
const SniIconPosition* sni_hit_test(const std::vector<SniIconPosition>& positions, double x,
                                    double y) {
  for (const auto& position : positions) {
    if (contains(position, x, y)) return &position;
  }
  return nullptr;
}

}  // namespace vindle::bars
