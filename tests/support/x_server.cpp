/*
 * Starts X servers as child processes and changes their monitor layout through the xrandr program.
 * The shared start() launches the server, reads the display number it picked from a pipe and only
 * then sets display_, which connect() and xrandr() depend on. The Xvfb variant only builds a
 * command line; the Xorg variant also writes a configuration for the dummy driver and sets up a
 * first monitor. Its layout methods go through mode(), which defines each size on the server and
 * attaches it to an output before it is used, remembering what was already done.
 */
#include "support/x_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child.hpp"

namespace vindle::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(5);
// The descriptor number the server is told to write its display number to; start() puts the write
// end of its pipe there.
constexpr int kDisplayFd = 3;

std::string find_program(const std::string& name) {
  // A name with a slash is taken as a path and returned unchecked, as a shell would do.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // Without a further colon, find() gives npos and min() turns it into the end of the string.
    // The next start is then size + 1, which ends the loop. An empty entry yields the bare name,
    // looked up in the working directory.
    const auto end = std::min(dirs.find(':', start), dirs.size());
    const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  throw std::runtime_error(name + " not found on PATH");
}

}  // namespace

XServer::~XServer() { stop(); }

void XServer::start(std::vector<std::string> argv, std::string log) {
  log_ = std::move(log);
  // With -displayfd the server picks a free display number itself, so servers running side by side
  // need not agree on numbers beforehand.
  argv.push_back("-displayfd");
  argv.push_back(std::to_string(kDisplayFd));
  argv[0] = find_program(argv[0]);
  int pipe_fds[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile. A stray copy of
  // the write end would hold the pipe open after the server had died.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int log_fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = -1;
  try {
    pid = fork_exec(argv, {}, {null_fd, log_fd, log_fd, pipe_fds[1], kDisplayFd}, SIGTERM);
  } catch (...) {
    // These are plain descriptors with no owner, so the failure path must close all four itself.
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(log_fd);
    close(null_fd);
    throw;
  }
  // The parent must drop its own write end, or read() below would never report end of file when
  // the server exits early.
  close(pipe_fds[1]);
  close(log_fd);
  close(null_fd);
  child_ = ChildProcess(pid);

  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = Clock::now() + kStartTimeout;
  // The number may arrive in pieces, and only the newline marks it complete: "1" and then "2\n"
  // make display ":12".
  while (number.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    char buf[32];
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n == 0) break;  // the server ended before it was ready
    if (n > 0) number.append(buf, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  if (number.find('\n') == std::string::npos) {
    // The server is stopped before its log is read for the message, so output written while it was
    // ending can be included.
    stop();
    throw std::runtime_error(fmt::format("{} did not start:\n{}", argv[0], log_tail()));
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

void XServer::stop() { child_.stop(kStopTimeout); }

x11::XcbConnectionPtr XServer::connect() const {
  x11::XcbConnectionPtr c(xcb_connect(display_.c_str(), nullptr));
  // xcb_connect() returns a connection object even on failure, so the error state has to be asked
  // for.
  if (xcb_connection_has_error(c.get()) != 0) {
    throw std::runtime_error("cannot connect to X server " + display_);
  }
  return c;
}

RunResult XServer::xrandr(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {find_program("xrandr"), "-display", display_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

std::string XServer::log_tail(std::size_t lines) const {
  std::ifstream in(log_);
  std::deque<std::string> tail;
  for (std::string line; std::getline(in, line);) {
    tail.push_back(line);
    // Dropping from the front keeps at most `lines` lines in memory, however long the log is.
    if (tail.size() > lines) tail.pop_front();
  }
  std::string out;
  for (const auto& line : tail) out += line + "\n";
  return out;
}

// The screen has depth 24, which the pixel readers rely on. With -noreset the server keeps its
// state when the last client disconnects, so a test may close one connection and open another.
XvfbServer::XvfbServer(XvfbOptions options) {
  std::vector<std::string> argv = {
      "Xvfb",      "-screen", "0",       fmt::format("{}x{}x24", options.width, options.height),
      "-nolisten", "tcp",     "-noreset"};
  if (!options.randr) {
    argv.push_back("-extension");
    argv.push_back("RANDR");
  }
  start(std::move(argv), (dir().path() / "Xvfb.log").string());
}

namespace {

// The virtual size bounds the whole layout: monitors placed side by side must fit within 7680x4320
// together.
constexpr const char* kDummyConfig = R"(Section "ServerFlags"
    Option "DontVTSwitch" "true"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "AllowEmptyInput" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "mon"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "mon"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 7680 4320
    EndSubSection
EndSection
)";

void check_xrandr(const RunResult& r, const std::vector<std::string>& args) {
  if (r.status != 0) {
    std::string line;
    for (const auto& a : args) line += " " + a;
    throw std::runtime_error(fmt::format("xrandr{} failed ({}): {}", line, r.status, r.err));
  }
}

}  // namespace

bool XorgDummyServer::available() {
  // Tests can ask this first: it needs root and the dummy driver at this exact path.
  return geteuid() == 0 && access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) == 0;
}

XorgDummyServer::XorgDummyServer() {
  const auto config = dir().write("xorg.conf", kDummyConfig);
  // Left empty and passed as -configdir, so that the server does not read snippets from its
  // default directory of that kind.
  std::filesystem::create_directories(dir().path() / "xorg.conf.d");
  const std::string xorg =
      access("/usr/lib/xorg/Xorg", X_OK) == 0 ? "/usr/lib/xorg/Xorg" : std::string("Xorg");
  // The server's own log goes here, while its standard output and error go to Xorg.out, the file
  // log_tail() reads.
  const auto log = (dir().path() / "Xorg.log").string();
  start({xorg, "-config", config.string(), "-configdir", (dir().path() / "xorg.conf.d").string(),
         "-logfile", log, "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts"},
        (dir().path() / "Xorg.out").string());
  add_monitor("DUMMY0", 1920, 1080, 0, 0);
  set_primary("DUMMY0");
}

std::string XorgDummyServer::mode(const std::string& output, std::uint16_t width,
                                  std::uint16_t height) {
  const std::string mode = fmt::format("{}x{}_test", width, height);
  // A mode is defined once per server, since xrandr fails on a name that already exists. Several
  // outputs can share it.
  if (modes_.insert(mode).second) {
    // Simple timings at about 30 Hz keep the pixel clock low enough for any size.
    const double clock = (width + 24.0) * (height + 3.0) * 30.0 / 1e6;
    const std::vector<std::string> args = {"--newmode",
                                           mode,
                                           fmt::format("{:.3f}", clock),
                                           std::to_string(width),
                                           std::to_string(width + 8),
                                           std::to_string(width + 16),
                                           std::to_string(width + 24),
                                           std::to_string(height),
                                           std::to_string(height + 1),
                                           std::to_string(height + 2),
                                           std::to_string(height + 3)};
    check_xrandr(xrandr(args), args);
  }
  // Attaching is tracked per output and mode, so a size already defined for DUMMY0 is still added
  // to DUMMY1 on first use.
  if (output_modes_.emplace(output, mode).second) {
    const std::vector<std::string> args = {"--addmode", output, mode};
    check_xrandr(xrandr(args), args);
  }
  return mode;
}

void XorgDummyServer::add_monitor(const std::string& output, std::uint16_t width,
                                  std::uint16_t height, int x, int y) {
  // mode() may run xrandr itself while this list is built, so the mode exists before the call that
  // selects it.
  const std::vector<std::string> args = {"--output", output,
                                         "--mode",   mode(output, width, height),
                                         "--pos",    fmt::format("{}x{}", x, y)};
  check_xrandr(xrandr(args), args);
}

void XorgDummyServer::arrange(const std::vector<Placed>& monitors,
                              const std::vector<std::string>& off) {
  // All outputs go into one xrandr call, so the new layout is requested as a whole, not monitor by
  // monitor. Only the modes are prepared by earlier calls.
  std::vector<std::string> args;
  for (const auto& m : monitors) {
    args.insert(args.end(), {"--output", m.output, "--mode", mode(m.output, m.width, m.height),
                             "--pos", fmt::format("{}x{}", m.x, m.y)});
  }
  for (const auto& output : off) args.insert(args.end(), {"--output", output, "--off"});
  check_xrandr(xrandr(args), args);
}

std::vector<XorgDummyServer::Placed> XorgDummyServer::shown() const {
  const std::vector<std::string> args = {"--query"};
  const auto r = xrandr(args);
  check_xrandr(r, args);
  // "DUMMY1 connected [primary] 1280x1024+1920+0 ..." for an output that shows something.
  static const std::regex kShown(R"(^(\S+) connected (?:primary )?(\d+)x(\d+)\+(-?\d+)\+(-?\d+))");
  std::vector<Placed> outputs;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, kShown)) continue;
    outputs.push_back({m[1], static_cast<std::uint16_t>(std::stoi(m[2])),
                       static_cast<std::uint16_t>(std::stoi(m[3])), std::stoi(m[4]),
                       std::stoi(m[5])});
  }
  return outputs;
}

void XorgDummyServer::change_at_once(const std::vector<std::vector<std::string>>& calls) const {
  std::vector<std::thread> running;
  for (const auto& args : calls) {
    // Each thread refers to its arguments inside `calls`, so all are joined before this returns.
    // Exit statuses are not looked at.
    running.emplace_back([this, &args] { xrandr(args); });
  }
  for (auto& call : running) call.join();
}

void XorgDummyServer::remove_monitor(const std::string& output) {
  const std::vector<std::string> args = {"--output", output, "--off"};
  check_xrandr(xrandr(args), args);
}

void XorgDummyServer::mirror(const std::string& output, std::uint16_t width, std::uint16_t height,
                             const std::string& of) {
  // Given the same position as `of`, the output shows the same area from the same corner, in its
  // own size.
  const std::vector<std::string> args = {"--output",  output, "--mode", mode(output, width, height),
                                         "--same-as", of};
  check_xrandr(xrandr(args), args);
}

void XorgDummyServer::set_primary(const std::string& output) {
  const std::vector<std::string> args = {"--output", output, "--primary"};
  check_xrandr(xrandr(args), args);
}

}  // namespace vindle::test
