/*
 * Chooses the step that brings a bar to its monitor; the checks run in order, so a pending
 * withdrawal outranks a lost bar, and both outrank a wrong position.
 */
#include "bars/bar_placement.hpp"

namespace vindle::bars {
namespace {

bool inside(const x11::MonitorInfo& m, std::pair<std::int16_t, std::int16_t> point) {
  const int x = point.first;
  const int y = point.second;
  // The right and bottom edges are exclusive: with x 1920 and width 1920, the last column inside
  // is 3839.
  return x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height;
}

}  // namespace

Placing choose_placing(const BarSituation& bar, const x11::MonitorInfo& monitor,
                       std::uint16_t height, bool other_output, bool visible) {
  if (bar.withdrawn) return Placing::Wait;
  if (bar.lost && visible) return bar.framed ? Placing::Withdraw : Placing::Map;
  if (bar.framed && visible && (other_output || (bar.shown && !inside(monitor, *bar.shown)))) {
    return Placing::Withdraw;
  }
  const BarGeometry wanted{monitor.x, monitor.y, monitor.width, height};
  return bar.asked == wanted ? Placing::Leave : Placing::Fit;
}

}  // namespace vindle::bars
