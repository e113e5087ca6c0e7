#pragma once

// Tray icon applications for tests of the XEmbed tray.
//
//   DockClient light(x.display());     // an X connection of its own with one small window
//   light.request_dock();              // asks the selection owner to dock that window
//   light.disconnect();                // the client "crashes": its window goes away
//   light.fight(DockClient::Fight::Grow);  // answers every resize of its window by growing it
//
//   TrayApp gtk(TrayApp::Kind::StatusIcon, x.display(), "icon-a");
//   auto window = gtk.embedded();      // the icon window, once a tray embedded it
//   gtk.wait_for_output("button 1");    // it reports every press on the icon
//
// TrayApp runs a real application (yad, or a GTK 3 Gtk.StatusIcon script) in a private runtime
// directory, stopped by its PID when the object goes away and killed with the test process.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/tray/tray_manager.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::test {

using namespace std::chrono_literals;

// Tray opcodes, as clients send them.
constexpr std::uint32_t kRequestDock = 0;
constexpr std::uint32_t kBeginMessage = 1;
constexpr std::uint32_t kCancelMessage = 2;

// A minimal tray client speaking the dock protocol itself over a connection of its own.
class DockClient {
 public:
  explicit DockClient(const std::string& display);

  xcb_connection_t* connection() const { return conn_.get(); }
  // Its window: 16x16, unmapped until map(); XCB_NONE after destroy().
  xcb_window_t window() const { return window_; }

  // Sends a _NET_SYSTEM_TRAY_OPCODE message to the owner of the tray selection of screen 0 (or
  // to `destination`), naming `window` (its own by default). Throws when no tray owns it.
  void send_opcode(std::uint32_t opcode, std::optional<xcb_window_t> window = std::nullopt,
                   std::optional<xcb_window_t> destination = std::nullopt);
  void request_dock() { send_opcode(kRequestDock); }

  void map();
  void unmap();
  // Moves or resizes its own window, as an application may do with its icon.
  void move(std::int16_t x, std::int16_t y);
  void resize(std::uint16_t width, std::uint16_t height);
  void destroy();
  // Closes the connection without a word, as a crash would: the server destroys the window.
  void disconnect();

  // How an application may refuse what a tray does to its window.
  enum class Fight {
    Grow,  // every resize by another client is answered by making the window 12 pixels larger
    Move,  // every move by another client is answered by moving the window back to (0, 0)
  };
  // Answers, `how`, what other clients did to its window since the last call (its
  // ConfigureNotify events); returns how many changes it answered.
  std::size_t fight(Fight how);

 private:
  void sync();
  void configure(std::uint16_t mask, const std::vector<std::uint32_t>& values);

  x11::XcbConnectionPtr conn_;
  xcb_window_t window_ = XCB_NONE;
  // The geometry it last gave its window itself.
  std::int16_t own_x_ = 0;
  std::int16_t own_y_ = 0;
  std::uint16_t own_width_ = 16;
  std::uint16_t own_height_ = 16;
};

// A client waiting for a tray, as icon applications do: it hears the MANAGER messages that
// trays send to the root window when they take the selection.
class ManagerListener {
 public:
  explicit ManagerListener(const std::string& display);
  // The next announcement of a tray for screen 0, once it came (waiting up to `timeout`).
  std::optional<xcb_client_message_event_t> next(std::chrono::milliseconds timeout = 15s);

 private:
  x11::XcbConnectionPtr conn_;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
};

// A real tray icon application.
class TrayApp {
 public:
  enum class Kind {
    Yad,         // yad --notification
    StatusIcon,  // tests/support/status_icon.py: prints "embedded <window>" and "button <n>"
    Trayer,      // trayer: a tray host of its own, which takes the selection and embeds icons
  };

  // Starts the application on `display`; `name` is its program name (the instance part of its
  // icon window's WM_CLASS for the status icon; the tooltip for yad).
  TrayApp(Kind kind, const std::string& display, const std::string& name);

  pid_t pid() const { return child_.pid(); }
  // True while the process runs (a zombie does not).
  bool running() const;
  void send_signal(int signal) const;

  // Everything the application wrote so far (standard output and error).
  std::string output() const;
  // Waits until `fragment` appears in the output at least `count` times.
  bool wait_for_output(std::string_view fragment, std::size_t count = 1,
                       std::chrono::milliseconds timeout = 15s) const;
  // For the status icon: the window reported by its `count`-th "embedded" line, if it came.
  std::optional<xcb_window_t> embedded(std::size_t count = 1) const;

 private:
  TempDir dir_;
  std::string log_;
  ChildProcess child_;  // declared last: stopped before its directory goes
};

// The owner of the tray selection of screen 0, or XCB_NONE.
xcb_window_t tray_selection_owner(xcb_connection_t* c);

// The tray protocol's messages, as the tray sends them.
using modules::tray::send_client_message;

// The direct children of `window`, bottom to top; empty when it does not exist.
std::vector<xcb_window_t> child_windows(xcb_connection_t* c, xcb_window_t window);
// The parent of `window`, or nothing when it does not exist.
std::optional<xcb_window_t> parent_window(xcb_connection_t* c, xcb_window_t window);
// The first child of `parent` whose WM_CLASS names `instance`, searched one level down.
std::optional<xcb_window_t> child_with_class(xcb_connection_t* c, xcb_window_t parent,
                                             std::string_view instance);

}  // namespace vindle::test
