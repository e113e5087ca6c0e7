#include "daemon/state.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <string_view>

#include "daemon/pid_file.hpp"
#include "daemon/refused_values.hpp"
#include "render/font_preload.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::daemon {
namespace {

// Whether one of the module lists of `config` names `name`.
bool configures(const config::BarConfig& config, std::string_view name) {
  for (const auto* list : {&config.modules_left, &config.modules_center, &config.modules_right}) {
    if (std::find(list->begin(), list->end(), name) != list->end()) return true;
  }
  return false;
}

// A daemon answers on the control socket although the PID file did not name it (someone removed
// the file): this start ends, and leaves that daemon's socket and tray alone. The daemon has just
// answered, so the way out is to stop it, not to remove its socket.
[[noreturn]] void refuse_served_socket(const ipc::ServingDaemon& daemon,
                                       const std::filesystem::path& socket) {
  if (daemon.pid) {
    throw Error(fmt::format(
        "vindle daemon already running (PID {}), answering on {}; stop it with `vindlectl quit`",
        *daemon.pid, socket.string()));
  }
  throw Error(fmt::format("vindle daemon already running (its control socket {} is busy)",
                          socket.string()));
}

}  // namespace

void run() {
  const PidGuard pid_guard = PidGuard::acquire();
  // Before a window is made or the tray selection taken from the daemon that answers there.
  const auto socket = ipc::IpcServer::socket_path();
  if (const auto daemon = ipc::serving_daemon(socket)) refuse_served_socket(*daemon, socket);
  auto state = DaemonState::create();
  state->run();
  spdlog::info("Daemon shutdown complete");
  // The state goes before the guard: the PID file is the last thing removed.
  state.reset();
}

std::unique_ptr<DaemonState> DaemonState::create() {
  // The fonts load while the configuration is read and the X connection made: the default ones,
  // which most configurations keep.
  render::FontPreload fonts(config::BarConfig{}.fonts);
  std::unique_ptr<DaemonState> state(new DaemonState());
  auto& s = *state;

  // Signals are caught from here on, so that a SIGTERM during a configuration script that does not
  // end stops the script and, once start-up is over, the daemon in order.
  s.signals_.emplace();
  s.config_loader_.emplace(config::LuaLimits{.terminating = &SignalHandler::terminate_pending});
  auto loaded = s.config_loader_->load_with_source();
  s.config_ = std::move(loaded.config);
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

  // A value the bar cannot run with ends start-up, naming it and the file that set it.
  std::uint16_t widest = 0;
  for (const auto& m : monitors) widest = std::max(widest, m.width);
  for (const auto& refused :
       {refused_background(s.config_), refused_height(*s.connection_, widest, height)}) {
    if (refused) throw Error(where_set(*refused, loaded.file));
  }
  // A number out of range does not: it takes its built-in default.
  for (const auto& refused : refuse_numbers(s.config_, config::BarConfig{}, loaded.non_finite)) {
    spdlog::error("{}; the bar uses the built-in default instead",
                  capped(where_set(refused, loaded.file)));
  }
  fonts.install();
  s.bars_.emplace(*s.connection_, monitors, height, s.config_.opacity, s.config_.fonts);
  // The system tray, when a module "tray" is configured and a first bar exists: the icons are
  // embedded into the first bar; without one there is no tray for the whole run. It is made
  // before the registry, which takes its module.
  const xcb_window_t first_bar = s.bars_->first_window();
  if (configures(s.config_, "tray") && first_bar != XCB_NONE) {
    s.tray_.emplace(s.config_.modules.tray);
  }
  s.registry_ = s.build_registry(s.config_);
  spdlog::info("Initialized modules: left={}, center={}, right={}",
               capped(debug_list(s.config_.modules_left)),
               capped(debug_list(s.config_.modules_center)),
               capped(debug_list(s.config_.modules_right)));
  if (s.tray_) {
    // The test looks at the bars as they are when a dock request comes: bars made later by a
    // change of monitors are refused as icons too.
    s.tray_->start_xembed(*s.connection_, first_bar, [&bars = s.bars_](xcb_window_t window) {
      return bars && bars->is_bar_window(window);
    });
  }

  auto [server, receiver] = ipc::IpcServer::create();
  s.ipc_server_.emplace(std::move(server));
  s.ipc_receiver_.emplace(std::move(receiver));
  try {
    s.ipc_server_->start();
  } catch (const ipc::SocketServed& e) {
    refuse_served_socket(e.daemon(), s.ipc_server_->path());
  } catch (const Error& e) {
    spdlog::warn("Failed to start IPC server: {}", capped(e.what()));
  }
  s.assembled_ = true;
  return state;
}

modules::ModuleRegistry DaemonState::build_registry(const config::BarConfig& config) const {
  modules::ModuleFactory tray;
  if (tray_) {
    tray = [&live = *tray_](const config::ModulesConfig& /*modules*/) { return live.module(); };
  }
  return modules::ModuleRegistry::from_config(
      config, modules::ModuleRegistry::builtin_factories(std::move(tray)));
}

namespace {

// Waits until the X server has handled every request sent on `c`. A client that hangs up right
// after writing may lose its last requests: the server can see the hang-up first and drop them.
void sync_before_closing(xcb_connection_t* c) {
  const x11::Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

DaemonState::~DaemonState() {
  // The connection closes when the last holder of its handle lets go: this one, kept until the
  // requests of the release (the tray's handing back of its icons above all) have been handled.
  const auto x_handle = connection_ ? connection_->handle() : nullptr;
  release_in_order();
  if (x_handle) sync_before_closing(x_handle.get());
}

void DaemonState::release_in_order() {
  if (!assembled_) {
    // Start-up failed half-way: release what was made, in reverse order of making.
    ipc_receiver_.reset();
    ipc_server_.reset();
    tray_.reset();
    registry_.reset();
    bars_.reset();
    connection_.reset();
    signals_.reset();
    return;
  }
  spdlog::debug("DaemonState dropped, cleaning up");
  // Members are released in declaration order, not C++'s reverse order: the window system
  // connection goes first (the tray keeps its protocol handle open until it is released), the
  // command channel after its server, then the tray.
  connection_.reset();
  bars_.reset();  // the windows, then their surfaces and text renderer, then the hit regions
  signals_.reset();
  config_loader_.reset();
  registry_.reset();
  ipc_server_.reset();
  ipc_receiver_.reset();
  tray_.reset();  // the selection given up, the docked icons back on the root window
}

}  // namespace vindle::daemon
