/*
 * Supplies the other side of the tray protocol: a bare X window that docks itself, a listener for
 * tray announcements, and real applications run as child processes. The bare client makes a round
 * trip after its requests, so the server has handled them when a method returns. An application is
 * observed through a log file that collects its output, which is read again from the start at each
 * question. The free functions at the end query selection ownership and the window tree over
 * whatever connection they are given.
 */
#include "support/tray_clients.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child.hpp"
#include "support/proc_info.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"
#include "support/x_inspect.hpp"

namespace vindle::test {

using x11::Reply;

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kYad = "/usr/bin/yad";

// Counts matches that do not overlap: "aa" occurs twice in "aaaa".
std::size_t occurrences(std::string_view text, std::string_view fragment) {
  std::size_t count = 0;
  for (auto at = text.find(fragment); at != std::string_view::npos;
       at = text.find(fragment, at + fragment.size())) {
    ++count;
  }
  return count;
}

}  // namespace

DockClient::DockClient(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for.
  if (xcb_connection_has_error(conn_.get()) != 0) throw std::runtime_error("cannot connect");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data;
  window_ = xcb_generate_id(conn_.get());
  // StructureNotify: what others do to the window, for fight().
  const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  // The window starts unmapped; map() is a separate step. The own_ fields hold the geometry this
  // client wants, against which fight() compares what it is given.
  xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, window_, screen->root, own_x_, own_y_,
                    own_width_, own_height_, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  sync();
}

// Without `destination` the message goes to the current owner of the tray selection, and without
// `window` it names this client's own window. A test can override either one.
void DockClient::send_opcode(std::uint32_t opcode, std::optional<xcb_window_t> window,
                             std::optional<xcb_window_t> destination) {
  const xcb_window_t owner = destination.value_or(tray_selection_owner(conn_.get()));
  if (owner == XCB_NONE) throw std::runtime_error("no tray owns the selection");
  // The message data holds the time, the opcode and the window, in that order.
  send_client_message(conn_.get(), owner, XCB_EVENT_MASK_NO_EVENT, owner,
                      intern_atom(conn_.get(), "_NET_SYSTEM_TRAY_OPCODE"),
                      {XCB_CURRENT_TIME, opcode, window.value_or(window_), 0, 0});
  sync();
}

void DockClient::map() {
  xcb_map_window(conn_.get(), window_);
  sync();
}

void DockClient::unmap() {
  xcb_unmap_window(conn_.get(), window_);
  sync();
}

void DockClient::destroy() {
  xcb_destroy_window(conn_.get(), window_);
  // The id is dead from here on, so later calls no longer name the destroyed window.
  window_ = XCB_NONE;
  sync();
}

void DockClient::configure(std::uint16_t mask, const std::vector<std::uint32_t>& values) {
  xcb_configure_window(conn_.get(), window_, mask, values.data());
  sync();
}

void DockClient::move(std::int16_t x, std::int16_t y) {
  // Recorded before the request goes out, so that the notification of this client's own move does
  // not look like someone else's in fight().
  own_x_ = x;
  own_y_ = y;
  // The values follow the order of the mask bits, x before y. A negative coordinate is
  // sign-extended to 32 bits, of which the server uses the low 16.
  configure(XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
            {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
}

void DockClient::resize(std::uint16_t width, std::uint16_t height) {
  own_width_ = width;
  own_height_ = height;
  configure(XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {width, height});
}

// Answers geometry that others imposed, and returns how many times it did. It handles what has
// arrived without waiting for more, though each answer makes a round trip, and events that come in
// meanwhile join the same loop.
std::size_t DockClient::fight(Fight how) {
  std::size_t answered = 0;
  while (x11::EventPtr event{xcb_poll_for_event(conn_.get())}) {
    // The mask drops the bit that marks events sent by another client, so synthetic notifications
    // count as well.
    if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) continue;
    const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(*event);
    if (configure.window != window_) continue;
    if (how == Fight::Grow && (configure.width != own_width_ || configure.height != own_height_)) {
      // If the tray imposes 16x16, the client asks for 28x28 and records that as its own size. The
      // notification of 28x28 then matches and is not answered, while another 16x16 is.
      resize(configure.width + 12, configure.height + 12);
      ++answered;
    } else if (how == Fight::Move && (configure.x != own_x_ || configure.y != own_y_)) {
      move(0, 0);
      ++answered;
    }
  }
  return answered;
}

// The server destroys a client's windows when its connection closes, so the tray sees the icon
// vanish without any request to unmap or destroy it.
void DockClient::disconnect() { conn_.reset(); }

void DockClient::sync() {
  xcb_flush(conn_.get());
  round_trip(conn_.get());
}

ManagerListener::ManagerListener(const std::string& display)
    : conn_(xcb_connect(display.c_str(), nullptr)) {
  xcb_connection_t* c = conn_.get();
  if (xcb_connection_has_error(c) != 0) throw std::runtime_error("cannot connect");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // A new selection manager announces itself with a MANAGER message to the root window, delivered
  // to clients that select StructureNotify there. An announcement made before this selection is
  // not seen.
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  manager_ = intern_atom(c, "MANAGER");
  selection_ = intern_atom(c, "_NET_SYSTEM_TRAY_S0");
}

std::optional<xcb_client_message_event_t> ManagerListener::next(std::chrono::milliseconds timeout) {
  std::optional<xcb_client_message_event_t> announcement;
  wait_until(
      [&] {
        // Drains the queue up to the first match and drops unrelated events. Later announcements
        // stay queued for the next call.
        while (!announcement) {
          x11::EventPtr event{xcb_poll_for_event(conn_.get())};
          if (!event) break;
          const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(*event);
          // The second data word of a MANAGER message names the selection that was taken, so
          // managers of other selections are passed over.
          if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message.type == manager_ &&
              message.data.data32[1] == selection_) {
            announcement = message;
          }
        }
        return announcement.has_value();
      },
      timeout);
  return announcement;
}

TrayApp::TrayApp(Kind kind, const std::string& display, const std::string& name)
    : log_((dir_.path() / "output.log").string()) {
  const auto runtime = dir_.path() / "run";
  std::filesystem::create_directories(runtime);
  // A runtime directory is expected to be accessible to its user alone.
  chmod(runtime.c_str(), 0700);
  std::vector<std::string> argv;
  if (kind == Kind::Yad) {
    argv = {kYad, "--notification", "--image=dialog-information", "--text=" + name};
  } else if (kind == Kind::Trayer) {
    // At the bottom, clear of the bar at the top.
    argv = {"/usr/bin/trayer", "--edge", "bottom", "--widthtype", "request", "--expand", "false"};
  } else {
    argv = {kPython, std::string(VINDLE_SOURCE_DIR) + "/tests/support/status_icon.py", name};
  }
  // No accessibility bus and no session bus: neither kind needs one, and a missing bus address
  // would make GLib try to start one through X.
  const auto env = build_environment({
      {"DISPLAY", display},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"HOME", dir_.str()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()},
  });
  // Standard output and standard error share this one file, so output() returns both together.
  const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  try {
    child_ = ChildProcess(fork_exec(argv, env, {in, out, out}, SIGKILL));
  } catch (...) {
    close(out);
    close(in);
    throw;
  }
  // The child has its own copies; the parent later opens the log by name.
  close(out);
  close(in);
}

bool TrayApp::running() const { return !process_ended(child_.pid()); }

void TrayApp::send_signal(int signal) const { child_.signal(signal); }

std::string TrayApp::output() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TrayApp::wait_for_output(std::string_view fragment, std::size_t count,
                              std::chrono::milliseconds timeout) const {
  // Counts from the start of the log, so text printed before the call is included. To wait for a
  // new occurrence, pass the earlier count plus one.
  return wait_until([&] { return occurrences(output(), fragment) >= count; }, timeout);
}

std::optional<xcb_window_t> TrayApp::embedded(std::size_t count) const {
  const std::string text = output();
  // Only whole lines: the application may be writing the last one right now.
  std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
  std::string line;
  std::size_t seen = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("embedded ", 0) != 0) continue;
    // The id starts after the nine characters of "embedded ". Counting begins at 1, so a `count`
    // of 0 never matches.
    if (++seen == count) return static_cast<xcb_window_t>(std::stoul(line.substr(9)));
  }
  return std::nullopt;
}

xcb_window_t tray_selection_owner(xcb_connection_t* c) {
  Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
      c, xcb_get_selection_owner(c, intern_atom(c, "_NET_SYSTEM_TRAY_S0")), nullptr));
  // A failed request looks the same as a selection without an owner.
  return reply ? reply->owner : XCB_NONE;
}

std::vector<xcb_window_t> child_windows(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  // The ids lie inside the reply, so they are copied into the vector before `tree` frees it.
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

std::optional<xcb_window_t> parent_window(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  // Empty means that the query failed, for instance because the window is gone. The root window
  // does give a value, XCB_NONE.
  if (!tree) return std::nullopt;
  return tree->parent;
}

std::optional<xcb_window_t> child_with_class(xcb_connection_t* c, xcb_window_t parent,
                                             std::string_view instance) {
  // The first match in the server's stacking order, bottom to top, is returned.
  for (const xcb_window_t child : child_windows(c, parent)) {
    const auto wm_class = read_property(c, child, "WM_CLASS");
    // WM_CLASS is "instance\0class\0".
    if (wm_class && wm_class->bytes.substr(0, wm_class->bytes.find('\0')) == instance) {
      return child;
    }
  }
  return std::nullopt;
}

}  // namespace vindle::test
