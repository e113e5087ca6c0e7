#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "bars/bar_set.hpp"
#include "config/loader.hpp"
#include "config/types.hpp"
#include "daemon/settling.hpp"
#include "daemon/signals.hpp"
#include "daemon/ticker.hpp"
#include "ipc/server.hpp"
#include "modules/registry.hpp"
#include "modules/tray/tray.hpp"
#include "x11/connection.hpp"

namespace vindle::daemon {

// The daemon body: PID file, start-up, main loop and orderly end. Throws the Error that ended the
// daemon; by then the state is released and the PID file removed.
void run();

// Everything the running daemon owns. Built once by create(), driven by run() on the main thread
// only; its members are released in the order they are declared (see the destructor).
class DaemonState {
 public:
  // Start-up: configuration, X connection, bars, drawing, modules, signals, control socket.
  static std::unique_ptr<DaemonState> create();
  ~DaemonState();
  DaemonState(const DaemonState&) = delete;
  DaemonState& operator=(const DaemonState&) = delete;

  // The main loop. Returns after an orderly end; throws the error of a failed handler.
  void run();

  // Draws one frame into every bar: a whole one when one was asked for (want_whole_frame), and
  // the frame asked for by want_frame, if any, with it. Handlers do not call it: they ask for a
  // frame, which the main loop draws once the events at hand are handled.
  void draw_bar();
  // Reads the configuration again and adapts bars, drawing and modules to it.
  void handle_reload();
  // Handles one X event taken by the main loop.
  void handle_x11_event(const xcb_generic_event_t& event);
  // Asks RandR for the monitors again and moves, resizes or recreates the bars to match.
  void handle_monitor_change();

 private:
  DaemonState() = default;

  // The modules of `config`; "tray" is the live tray's module when there is a tray.
  modules::ModuleRegistry build_registry(const config::BarConfig& config) const;
  // The destructor's work: the members in their release order.
  void release_in_order();
  // The main loop's steps: before it, one pass's wait (the branch that won, -1 when none is
  // ready), the branches, and after it.
  void prepare_main_loop();
  int wait_for_sources(Ticker& ticker, std::vector<pollfd>& fds);
  void take_signal();
  void take_x_event();
  void take_tray_events();
  void handle_tick();
  void end_main_loop();
  // On every tick the tray takes the items' answers and changes that came, and once a second it
  // reads every item again. True when the icons changed.
  bool refresh_sni_items();
  void poll_ipc_commands();
  void handle_ipc_command(const ipc::Command& command);
  void show_bars();
  void hide_bars();
  // The steps of handle_x11_event. bar_destroyed: true when the event says a bar window was
  // destroyed (the loop then ends).
  bool bar_destroyed(const xcb_generic_event_t& event);
  // Hands an X event to the tray, and asks for a frame when the tray asks.
  void handle_tray_event(const xcb_generic_event_t& event);
  void handle_button_press(const xcb_generic_event_t& event);
  void handle_expose(const xcb_generic_event_t& event);
  void handle_property(const xcb_generic_event_t& event);
  void handle_reparent(const xcb_generic_event_t& event);
  void handle_configure(const xcb_generic_event_t& event);
  // Ask for a frame drawn later, once the events at hand are handled: a burst of them draws
  // one. want_whole_frame asks for a whole one (the windows' pixels are gone or changed),
  // want_tray_frame for one that draws the tray's block again (what it draws changed).
  void want_frame();
  void want_whole_frame();
  void want_tray_frame();
  // How long the main loop may sleep before the work asked for is due: -1 when none is asked,
  // 0 when it is due now, else the milliseconds until it is (a change of monitors settles, the
  // window manager stops moving the bars, the frame rate allows the next frame).
  int milliseconds_to_deferred_work() const;
  // Does the work that is due: follows a change of monitors once it settled, places again the bars
  // a window manager shows outside their monitors once it stopped moving them, then draws the
  // frame asked for when the frame rate allows it (also while the bars are hidden, as the events
  // asked). A frame waits for a change of monitors to be followed.
  void do_deferred_work();
  // RandR reported a change of monitors.
  void note_monitor_change();

  // Owned parts, in release order.
  std::unique_ptr<x11::Connection> connection_;
  // The bar windows with their render surfaces, text renderer, last frame and hit regions.
  std::optional<bars::BarSet> bars_;
  std::optional<SignalHandler> signals_;
  config::BarConfig config_;
  std::optional<config::ConfigLoader> config_loader_;
  std::optional<modules::ModuleRegistry> registry_;
  std::optional<ipc::IpcServer> ipc_server_;
  std::optional<ipc::CommandReceiver> ipc_receiver_;
  // The system tray: the XEmbed tray manager with its selection and docked icons, and the
  // StatusNotifierItem watcher and host. Released after the command channel: the selection is
  // given up and the icons go back to the root window (the X connection stays open until then).
  std::optional<modules::tray::Tray> tray_;
  std::optional<std::chrono::steady_clock::time_point> last_sni_refresh_;
  // A frame asked for and not drawn yet, and when the last one was drawn: frames are drawn at
  // most every kMinFrameInterval, however fast events ask for them.
  enum class WantedFrame { None, Changed, Whole } wanted_frame_ = WantedFrame::None;
  static constexpr auto kMinFrameInterval = std::chrono::microseconds(1'000'000 / 60);
  std::chrono::steady_clock::time_point last_frame_{};
  // RandR reported a change of monitors that was not followed yet. It is followed once its events
  // have stopped for 50 ms (a plug makes several changes over some milliseconds), or 500 ms after
  // the first.
  Settling monitors_changed_{std::chrono::milliseconds(50), std::chrono::milliseconds(500)};
  // A window manager took a bar in, moved it or its frame, or the bars were placed: where it shows
  // them is looked at once it has stopped moving them for a while (it follows a change of
  // monitors in its own time, and takes a bar in in several steps).
  Settling bars_moved_{std::chrono::milliseconds(200), std::chrono::seconds(2)};
  bool running_ = true;
  bool visible_ = true;
  bool assembled_ = false;  // start-up completed
  std::mt19937 random_{std::random_device{}()};
  std::vector<int> module_fds_;  // the main loop's, kept between passes
};

}  // namespace vindle::daemon
