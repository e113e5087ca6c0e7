#pragma once

#include <xcb/randr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vindle::x11 {

// One active RandR CRTC; coordinates are root-window pixels.
struct MonitorInfo {
  std::string name;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool primary = false;

  bool operator==(const MonitorInfo&) const = default;
};

// Debug forms as the monitor log line shows them:
// MonitorInfo { name: "screen", x: 0, y: 0, width: 1920, height: 1080, primary: false }
std::string debug_string(const MonitorInfo& monitor);
// [MonitorInfo { ... }, MonitorInfo { ... }]
std::string debug_string(const std::vector<MonitorInfo>& monitors);

// What the monitor query learnt about one CRTC.
struct CrtcRecord {
  xcb_randr_crtc_t id = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<xcb_randr_output_t> outputs;
  // The raw name of the first output, when it could be read.
  std::optional<std::string> first_output_name;
};

// True when the CRTC shows something (a disabled one has width or height 0).
bool is_enabled(const CrtcRecord& crtc);

// Turns the CRTCs, in RandR's order, into the monitor list: disabled CRTCs are dropped, each
// monitor is named after its first output (lossy UTF-8) or "CRTC-<id>", is primary when one of
// its outputs is `primary_output`, and the list is sorted by x, keeping RandR's order for
// equal x. CRTCs that share an origin (mirrored or cloned outputs) are one monitor: as wide and
// as high as the smallest of them, primary when any of them is, named after the first of them.
std::vector<MonitorInfo> build_monitor_list(const std::vector<CrtcRecord>& crtcs,
                                            xcb_randr_output_t primary_output);

}  // namespace vindle::x11
