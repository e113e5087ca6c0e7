#include "daemon/state.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "daemon/pid_file.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"

namespace vindle::daemon {

void run() {
  const PidGuard pid_guard = PidGuard::acquire();
  auto state = DaemonState::create();
  state->run();
  spdlog::info("Daemon shutdown complete");
  // The state goes before the guard: the PID file is the last thing removed.
  state.reset();
}

std::unique_ptr<DaemonState> DaemonState::create() {
  std::unique_ptr<DaemonState> state(new DaemonState());
  auto& s = *state;

  // Signals are caught from here on, so that a SIGTERM during a configuration script that does not
  // end stops the script and, once start-up is over, the daemon in order.
  s.signals_.emplace();
  s.config_loader_.emplace(config::LuaLimits{.terminating = &SignalHandler::terminate_pending});
  s.config_ = s.config_loader_->load();
  const auto height = s.config_.height;
  spdlog::info("Loaded config: height={}, position={}", height,
               config::debug_name(s.config_.position));

  s.connection_ = with_context("Failed to connect to X11 display",
                               [] { return std::make_unique<x11::Connection>(); });
  spdlog::info("Connected to X11 display");

  std::vector<x11::MonitorInfo> monitors;
  try {
    monitors = s.connection_->query_monitors();
  } catch (const Error& e) {
    spdlog::warn("Failed to query monitors: {}, using full screen", e.what());
    monitors = {x11::MonitorInfo{"default", 0, 0, s.connection_->screen_width(),
                                 s.connection_->screen_height(), true}};
  }
  spdlog::info("Found {} monitors", monitors.size());

  s.bars_.emplace(*s.connection_, monitors, height, s.config_.opacity, s.config_.fonts);
  s.registry_ = modules::ModuleRegistry::from_config(s.config_);
  spdlog::info("Initialized modules: left={}, center={}, right={}",
               capped(debug_list(s.config_.modules_left)),
               capped(debug_list(s.config_.modules_center)),
               capped(debug_list(s.config_.modules_right)));
  // A configured "tray" keeps the registry's placeholder module until the XEmbed tray manager
  // takes the system-tray selection here.

  auto [server, receiver] = ipc::IpcServer::create();
  s.ipc_server_.emplace(std::move(server));
  s.ipc_receiver_.emplace(std::move(receiver));
  try {
    s.ipc_server_->start();
  } catch (const Error& e) {
    spdlog::warn("Failed to start IPC server: {}", capped(e.what()));
  }
  s.assembled_ = true;
  return state;
}

DaemonState::~DaemonState() {
  if (!assembled_) {
    // Start-up failed half-way: release what was made, in reverse order of making.
    ipc_receiver_.reset();
    ipc_server_.reset();
    registry_.reset();
    bars_.reset();
    connection_.reset();
    signals_.reset();
    return;
  }
  spdlog::debug("DaemonState dropped, cleaning up");
  // Members are released in declaration order, not C++'s reverse order: the window system
  // connection goes first, the command channel after its server.
  connection_.reset();
  bars_.reset();  // the windows, then their surfaces and text renderer, then the hit regions
  signals_.reset();
  config_loader_.reset();
  registry_.reset();
  ipc_server_.reset();
  ipc_receiver_.reset();
}

}  // namespace vindle::daemon
