#pragma once

// The client side of the i3 IPC protocol, as far as the workspaces module uses it: finding the
// window manager's socket, fetching the workspace list, following workspace events and switching
// workspaces. Messages are "i3-ipc", a 32-bit payload length and a 32-bit type (host byte
// order), then the payload.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fd.hpp"

namespace vindle::modules {

enum class WorkspaceState { Focused, Visible, Hidden, Urgent };

// One workspace as the bar shows it.
struct Workspace {
  std::string name;  // as the server sent it: the block text and what a click switches to
  std::int32_t num = 0;
  WorkspaceState state = WorkspaceState::Hidden;

  bool operator==(const Workspace&) const = default;
};

// The workspace list shared between the module (main thread) and its subscription thread.
struct WorkspaceList {
  std::mutex mutex;
  std::vector<Workspace> entries;  // sorted by num; equal nums keep the server's order
  std::uint64_t generation = 0;    // moves on every change of `entries`
};

namespace i3 {

inline constexpr std::string_view kMagic = "i3-ipc";
inline constexpr std::size_t kHeaderSize = 14;
// Replies larger than this are refused before anything is allocated for them.
inline constexpr std::uint32_t kMaxReplySize = 1024 * 1024;
// Where the suite's socket is looked for when nothing else names one. Anyone can create files
// there, so a server found there must run as us or as root.
inline constexpr std::string_view kSharedSocketPath = "/tmp/vyx-i3.sock";

enum MessageType : std::uint32_t {
  kRunCommand = 0,
  kGetWorkspaces = 1,
  kSubscribe = 2,
  kWorkspaceEvent = 0x80000000,  // event bit + event number 0
};

struct Header {
  bool magic_ok = false;
  std::uint32_t length = 0;
  std::uint32_t type = 0;
};

// Header and payload of one message, ready for a single write.
std::string encode_message(std::uint32_t type, std::string_view payload);
Header decode_header(const std::array<char, kHeaderSize>& bytes);

// The socket of the window manager, found once when the module is built.
struct Socket {
  std::filesystem::path path;
  bool check_peer = false;  // the server must run as our user or as root

  bool operator==(const Socket&) const = default;
};

// Takes the first existing path of: $I3SOCK, $SWAYSOCK, $XDG_RUNTIME_DIR/vyx-i3.sock and
// `shared_fallback`. A variable that is unset or not UTF-8 is skipped. Logs what it found, or a
// warning when nothing exists.
std::optional<Socket> discover_socket(
    const std::filesystem::path& shared_fallback = std::filesystem::path(kSharedSocketPath));

// One element of the GET_WORKSPACES reply.
struct I3Workspace {
  std::int32_t num = 0;
  std::string name;
  bool visible = false;
  bool focused = false;
  bool urgent = false;
  std::string output;
};

// Parses a GET_WORKSPACES reply: a JSON array whose elements are objects with the six members
// above (others ignored) or arrays of the six values in that order. Throws Error naming what is
// wrong.
std::vector<I3Workspace> parse_workspaces(std::string_view json);

// Urgent wins over focused, focused over visible.
WorkspaceState workspace_state(const I3Workspace& workspace);

// The command that switches to the workspace called `name`: the name is quoted, with `\` and `"`
// escaped, so that it can never be read as further commands or as a keyword like "next".
std::string switch_command(std::string_view name);

// Readable once stop was asked for: ends the subscription thread and interrupts its waits.
class StopSignal {
 public:
  StopSignal();
  void request();
  bool requested() const;
  // Waits up to `timeout` for a stop; true when one was asked for.
  bool wait_for(std::chrono::milliseconds timeout) const;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// One GET_WORKSPACES exchange on a connection of its own; replaces the list on success. Failures
// are logged or dropped and leave the list as it was. A stop cuts the exchange short silently.
void fetch_workspaces(const Socket& socket, WorkspaceList& list, const StopSignal* stop = nullptr);

// The subscription thread's body: subscribes to workspace events and fetches the list once
// subscribed and after every event, reconnecting whenever the connection is lost, until `stop`.
void run_subscription(const Socket& socket, WorkspaceList& list, const StopSignal& stop);

// One RUN_COMMAND exchange that switches to workspace `name`. Every step waits at most 100 ms,
// as it runs on the daemon's main thread.
void switch_workspace(const Socket& socket, std::string_view name);

}  // namespace i3
}  // namespace vindle::modules
