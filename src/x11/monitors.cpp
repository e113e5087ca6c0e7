/*
 * Reduces the CRTC records of a monitor query to the monitors a user sees, and formats monitors
 * for the log. build_monitor_list makes one pass that drops disabled CRTCs, folds each CRTC whose
 * origin is already listed into that entry and appends the others, then sorts the result. The
 * functions keep no state and send no requests.
 */
#include "x11/monitors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "util/debug_text.hpp"
#include "util/utf8.hpp"

namespace vindle::x11 {

std::string debug_string(const MonitorInfo& m) {
  return fmt::format("MonitorInfo {{ name: {}, x: {}, y: {}, width: {}, height: {}, primary: {} }}",
                     debug_quote(m.name), m.x, m.y, m.width, m.height, m.primary);
}

std::string debug_string(const std::vector<MonitorInfo>& monitors) {
  std::vector<std::string> items;
  for (const auto& m : monitors) items.push_back(debug_string(m));
  return fmt::format("[{}]", fmt::join(items, ", "));
}

bool is_enabled(const CrtcRecord& crtc) { return crtc.width != 0 && crtc.height != 0; }

std::vector<MonitorInfo> build_monitor_list(const std::vector<CrtcRecord>& crtcs,
                                            xcb_randr_output_t primary_output) {
  std::vector<MonitorInfo> monitors;
  for (const auto& crtc : crtcs) {
    if (!is_enabled(crtc)) continue;
    const bool primary =
        std::find(crtc.outputs.begin(), crtc.outputs.end(), primary_output) != crtc.outputs.end();
    // A mirrored screen (a laptop on a projector) is several CRTCs at one origin: one monitor for
    // the user, so one bar, laid out for what every one of them can show.
    const auto same_origin = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) {
      return m.x == crtc.x && m.y == crtc.y;
    });
    if (same_origin != monitors.end()) {
      // Width and height shrink independently, so the result can be a size that no CRTC has:
      // 1920x1080 and 1024x1200 at one origin give 1024x1080. The name stays that of the CRTC
      // listed first.
      same_origin->width = std::min(same_origin->width, crtc.width);
      same_origin->height = std::min(same_origin->height, crtc.height);
      same_origin->primary = same_origin->primary || primary;
      continue;
    }
    MonitorInfo m;
    m.name = crtc.first_output_name && !crtc.outputs.empty()
                 ? utf8::decode_lossy(*crtc.first_output_name)
                 : fmt::format("CRTC-{}", crtc.id);
    m.x = crtc.x;
    m.y = crtc.y;
    m.width = crtc.width;
    m.height = crtc.height;
    m.primary = primary;
    monitors.push_back(std::move(m));
  }
  // Sorting waits until the merging is done, because the first CRTC in RandR's order gives a
  // merged monitor its name.
  std::stable_sort(monitors.begin(), monitors.end(),
                   [](const MonitorInfo& a, const MonitorInfo& b) { return a.x < b.x; });
  return monitors;
}

}  // namespace vindle::x11
