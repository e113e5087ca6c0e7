// The main loop: one poll(2) over the signals, the X connection, the tray's events (item
// registrations and unregistrations, the loss of the bus) and the 50 ms ticker. Each pass starts at
// a random source and handles the first ready one to the end; nothing is taken from the sources
// that lost, so they win a later pass.

#include <poll.h>
#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

#include "daemon/state.hpp"
#include "daemon/ticker.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace vindle::daemon {
namespace {

enum Branch { kSignals = 0, kXEvents = 1, kTrayEvents = 2, kTick = 3, kBranches = 4 };

constexpr auto kTickPeriod = std::chrono::milliseconds(50);
constexpr auto kSniRefreshPeriod = std::chrono::seconds(1);

}  // namespace

void DaemonState::run() {
  prepare_main_loop();
  Ticker ticker(kTickPeriod);
  // The four sources, then the descriptors modules read their own input from (a reload may
  // change them), set on every pass.
  std::vector<pollfd> fds = {{signals_->fd(), POLLIN, 0},
                             {connection_->file_descriptor(), POLLIN, 0},
                             {-1, POLLIN, 0},  // tray events, set on every pass
                             {ticker.fd(), POLLIN, 0}};
  while (running_) {
    switch (wait_for_sources(ticker, fds)) {
      case kSignals:
        take_signal();
        break;
      case kXEvents:
        take_x_event();
        break;
      case kTrayEvents:
        take_tray_events();
        break;
      case kTick:
        ticker.take();
        handle_tick();
        // Events that keep coming wait no longer than a tick for what they asked.
        do_deferred_work();
        break;
      default:
        // Nothing more is ready: the events at hand are handled.
        do_deferred_work();
        break;
    }
  }
  end_main_loop();
}

void DaemonState::prepare_main_loop() {
  spdlog::info("Entering main event loop");
  try {
    connection_->subscribe_to_root_property_changes();
  } catch (const Error& e) {
    spdlog::warn("Failed to subscribe to root property changes: {}", e.what());
  }
  if (!registry_->has_module("tray")) {
    spdlog::debug("Tray module not configured, skipping SNI init");
  } else if (tray_) {
    // The session bus, the StatusNotifierItem watcher and the host; failures only warn.
    tray_->start_status_notifier();
  }
  bars_->map_all(*connection_);
  connection_->flush();
  registry_->update_all();
  draw_bar();
}

int DaemonState::wait_for_sources(Ticker& ticker, std::vector<pollfd>& fds) {
  // Sources with something taken already (a signal, an X event libxcb read while waiting for a
  // reply, a due tick) win at once. Otherwise the work the events asked for (a monitor change, a
  // frame) waits until a look that does not sleep finds nothing more, so a burst of events is
  // followed by one of each; and a frame waits for the frame rate's limit.
  const bool taken = signals_->pending() || connection_->has_queued_event() || ticker.ready();
  const int timeout = taken ? 0 : milliseconds_to_deferred_work();
  if (timeout != 0) {
    // Requests written while handling must reach the server before we sleep.
    try {
      connection_->flush();
    } catch (const Error&) {
      // A broken connection shows up as an X event error when its branch runs.
    }
  }
  // The tray's descriptor, or -1 (which poll skips) while no tray event can come.
  fds[kTrayEvents].fd = tray_ ? tray_->status_notifier_fd() : -1;
  module_fds_.clear();
  registry_->input_fds(module_fds_);
  fds.resize(kBranches);
  for (const int fd : module_fds_) fds.push_back({fd, POLLIN, 0});
  for (auto& f : fds) f.revents = 0;
  retry_eintr([&] { return ::poll(fds.data(), fds.size(), timeout); });
  if (fds[kTick].revents & POLLIN) ticker.absorb();
  // A module's input is only taken here, shown by its next update: not a source of its own.
  for (std::size_t i = kBranches; i < fds.size(); ++i) {
    if (fds[i].revents != 0) registry_->take_input(fds[i].fd);
  }
  bool ready[kBranches] = {};
  ready[kSignals] = signals_->pending((fds[kSignals].revents & POLLIN) != 0);
  ready[kXEvents] = connection_->has_queued_event() ||
                    (fds[kXEvents].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  ready[kTrayEvents] = (fds[kTrayEvents].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  ready[kTick] = ticker.ready();
  std::uniform_int_distribution<int> pick_branch(0, kBranches - 1);
  return choose_branch(ready, static_cast<std::size_t>(pick_branch(random_)));
}

void DaemonState::take_signal() {
  std::uniform_int_distribution<std::uint32_t> pick_signal(0, 2);
  const auto signal = signals_->try_recv(pick_signal(random_));
  if (!signal) return;
  if (*signal == DaemonSignal::Terminate) {
    spdlog::info("Received termination signal, shutting down");
    running_ = false;
  } else {
    spdlog::info("Received reload signal");
    handle_reload();
  }
}

void DaemonState::take_tray_events() {
  // Items registered or gone, or the bus lost. A burst of registrations draws once, when it is
  // over.
  if (tray_->handle_status_notifier_events() && visible_) want_tray_frame();
}

void DaemonState::end_main_loop() {
  ipc_receiver_->close();
  ipc_server_->stop();
  spdlog::info("Event loop terminated");
}

void DaemonState::take_x_event() {
  x11::EventPtr event;
  try {
    event = connection_->poll_event();
  } catch (const Error& e) {
    spdlog::error("X11 event error: {}", e.what());
    running_ = false;
    return;
  }
  if (event) handle_x11_event(*event);
}

void DaemonState::handle_tick() {
  // A bar withdrawn from a window manager that does not let it go is placed all the same.
  if (bars_->place_overdue(*connection_, visible_, std::chrono::steady_clock::now())) {
    want_whole_frame();
  }
  poll_ipc_commands();
  const bool icons_changed = refresh_sni_items();
  const bool modules_changed = registry_->update_all();
  if (!visible_) return;
  if (icons_changed) want_tray_frame();
  if (modules_changed) want_frame();
}

bool DaemonState::refresh_sni_items() {
  // The tray is made at start-up or never: without one the tick has nothing to look at.
  if (!tray_) return false;
  // The items' answers and changes are taken on every tick; all are read again once a second.
  const auto now = std::chrono::steady_clock::now();
  const bool read_all = !last_sni_refresh_ || now - *last_sni_refresh_ >= kSniRefreshPeriod;
  if (read_all) last_sni_refresh_ = now;
  return tray_->refresh_status_notifier(read_all);
}

void DaemonState::poll_ipc_commands() {
  // The commands queued by now, in order; those that come while they are handled wait for the
  // next tick.
  std::vector<ipc::Command> commands;
  while (auto command = ipc_receiver_->try_recv()) commands.push_back(std::move(*command));
  if (ipc_receiver_->is_disconnected()) spdlog::warn("IPC channel disconnected");
  // Reading the configuration again once serves every reload asked for by then.
  bool reloaded = false;
  for (const auto& command : commands) {
    if (command.kind == ipc::CommandKind::Reload && std::exchange(reloaded, true)) {
      spdlog::info("IPC: reload command received");
      spdlog::debug("Configuration already reloaded on this tick");
      continue;
    }
    handle_ipc_command(command);
  }
}

void DaemonState::handle_ipc_command(const ipc::Command& command) {
  using ipc::CommandKind;
  switch (command.kind) {
    case CommandKind::Show:
      spdlog::info("IPC: show command received");
      show_bars();
      break;
    case CommandKind::Hide:
      spdlog::info("IPC: hide command received");
      hide_bars();
      break;
    case CommandKind::Toggle:
      spdlog::info("IPC: toggle command received");
      if (visible_) {
        hide_bars();
      } else {
        show_bars();
      }
      break;
    case CommandKind::Reload:
      spdlog::info("IPC: reload command received");
      handle_reload();
      break;
    case CommandKind::Quit:
      spdlog::info("IPC: quit command received");
      running_ = false;
      break;
    case CommandKind::Status:
      break;
    case CommandKind::UpdateModule:
      spdlog::info("IPC: update module '{}' command received", capped(command.module));
      // Slow work (a script run, a remote fetch) starts now, not when its interval has passed.
      registry_->force_update(command.module);
      if (visible_) want_frame();
      break;
  }
}

void DaemonState::show_bars() {
  if (visible_) return;
  bars_->map_all(*connection_);
  connection_->flush();
  visible_ = true;
  // Mapped windows come back empty until drawn.
  want_whole_frame();
}

void DaemonState::hide_bars() {
  if (!visible_) return;
  bars_->unmap_all(*connection_);
  connection_->flush();
  visible_ = false;
  // What was asked for the bars shown is moot: showing them draws them whole.
  wanted_frame_ = WantedFrame::None;
}

}  // namespace vindle::daemon
