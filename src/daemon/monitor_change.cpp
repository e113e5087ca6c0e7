// Following the monitors: RandR reports a change, the bars are moved, resized or recreated.

#include <spdlog/spdlog.h>

#include "daemon/state.hpp"
#include "util/error.hpp"

namespace vindle::daemon {

void DaemonState::handle_monitor_change() {
  spdlog::info("Handling monitor change...");
  std::vector<x11::MonitorInfo> monitors;
  try {
    monitors = connection_->query_monitors();
  } catch (const Error& e) {
    spdlog::error("Failed to query monitors: {}", e.what());
    return;
  }
  if (monitors.empty()) {
    spdlog::warn("No monitors found after change");
    return;
  }
  spdlog::info("Monitor change: found {} monitors", monitors.size());

  bars_->follow_monitors(*connection_, monitors, config_.height, config_.opacity, visible_);
  connection_->flush();
  // A window manager follows the change in its own time: where it shows the bars is looked at
  // once it is done.
  bars_moved_.note(std::chrono::steady_clock::now());
  registry_->force_update("workspaces");
  want_whole_frame();
  spdlog::info("Monitor change handled successfully");
}

}  // namespace vindle::daemon
