#pragma once

// Private X servers for tests. Each one picks a free display by itself (-displayfd), so tests can
// run in parallel; it is stopped by its PID when the object goes away (SIGTERM, then SIGKILL),
// and it dies with the test process (parent-death signal) if that is killed first.
//
//   vindle::test::XvfbServer x;                 // 1920x1080x24, RandR with one output "screen"
//   vindle::x11::Connection c(x.display());     // the code under test
//   auto probe = x.connect();                   // a second, raw connection to inspect with
//
//   vindle::test::XorgDummyServer x;            // as root: DUMMY0 1920x1080+0+0, primary
//   x.add_monitor("DUMMY1", 1280, 1024, 1920, 0);
//   x.remove_monitor("DUMMY1");

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/child.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "x11/xcb_ptr.hpp"

namespace vindle::test {

class XServer {
 public:
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  virtual ~XServer();

  // The display name, e.g. ":3".
  const std::string& display() const { return display_; }
  pid_t pid() const { return child_.pid(); }
  // A new raw connection to the server; throws when it cannot connect.
  x11::XcbConnectionPtr connect() const;
  // Runs `xrandr -display <display> args...` and returns how it ended.
  RunResult xrandr(const std::vector<std::string>& args) const;
  // The last lines of the server's log, for failure messages.
  std::string log_tail(std::size_t lines = 20) const;
  // Stops the server (also done by the destructor).
  void stop();

 protected:
  XServer() = default;
  // Starts `argv` (its last argument is followed by "-displayfd N") with output to `log`, and
  // waits until the server accepts connections. Throws on failure, after stopping it.
  void start(std::vector<std::string> argv, std::string log);
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string log_;
  std::string display_;
  ChildProcess child_;
};

struct XvfbOptions {
  std::uint16_t width = 1920;
  std::uint16_t height = 1080;
  bool randr = true;  // false: a server without the RandR extension
};

class XvfbServer : public XServer {
 public:
  explicit XvfbServer(XvfbOptions options = {});
};

// Xorg with the dummy driver: 16 outputs DUMMY0..DUMMY15, each with its own CRTC, changed at run
// time with xrandr (each change fires RandR events). Needs root; check `available()` and skip
// otherwise. The screen is at most 7680x4320.
class XorgDummyServer : public XServer {
 public:
  static bool available();

  // Starts with one monitor: DUMMY0, 1920x1080 at 0,0, primary.
  XorgDummyServer();

  // Shows `output` as a width x height monitor at (x, y): adds it, or moves and resizes it.
  void add_monitor(const std::string& output, std::uint16_t width, std::uint16_t height, int x,
                   int y);
  // Switches `output` off.
  void remove_monitor(const std::string& output);
  void set_primary(const std::string& output);
  // Shows `output` as a width x height copy of `of`: the same origin, as a laptop mirrored onto a
  // projector.
  void mirror(const std::string& output, std::uint16_t width, std::uint16_t height,
              const std::string& of);

  // One monitor of `arrange`: the output and where it is shown.
  struct Placed {
    std::string output;
    std::uint16_t width;
    std::uint16_t height;
    int x;
    int y;
  };
  // Shows every monitor of `monitors` and switches every output of `off` off, in one xrandr
  // call: one change of the screen, as plugging a monitor in makes.
  void arrange(const std::vector<Placed>& monitors, const std::vector<std::string>& off = {});
  // The outputs shown now, as xrandr lists them.
  std::vector<Placed> shown() const;
  // Runs each of `calls` (xrandr's arguments) as an xrandr of its own, all started at once: a
  // burst of changes in an order nobody chooses. A call that lost a race to another may fail;
  // the screen then shows what the others made of it. Name modes with mode().
  void change_at_once(const std::vector<std::vector<std::string>>& calls) const;
  // The name of a width x height mode that `output` can show (made and added once).
  std::string mode(const std::string& output, std::uint16_t width, std::uint16_t height);

 private:
  std::set<std::string> modes_;
  std::set<std::pair<std::string, std::string>> output_modes_;
};

}  // namespace vindle::test
