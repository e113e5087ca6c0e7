#pragma once

// The client side of the i3 IPC protocol, as far as the workspaces module uses it: finding the
// window manager's socket, one connection with its framing, fetching the workspace list and
// switching workspaces.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/i3/framing.hpp"
#include "modules/workspace_list.hpp"
#include "util/stop_signal.hpp"
#include "util/unix_client.hpp"

namespace vindle::modules::i3 {

// Where the suite's socket is looked for when nothing else names one. Anyone can create files
// there, so a server found there must run as us or as root.
inline constexpr std::string_view kSharedSocketPath = "/tmp/vyx-i3.sock";

// The socket of the window manager, found once when the module is built.
struct Socket {
  std::filesystem::path path;
  bool check_peer = false;  // the server must run as our user or as root

  bool operator==(const Socket&) const = default;
};

// Where the socket is looked for, in this order: $I3SOCK, $SWAYSOCK,
// $XDG_RUNTIME_DIR/vyx-i3.sock and `shared_fallback`. A variable that is unset or not UTF-8 is
// skipped.
std::vector<Socket> socket_candidates(
    const std::filesystem::path& shared_fallback = std::filesystem::path(kSharedSocketPath));

// The first candidate whose path exists now (of any file type).
std::optional<Socket> first_existing(const std::vector<Socket>& candidates);

// first_existing, logging what it found, or a warning when nothing exists.
std::optional<Socket> discover_socket(const std::vector<Socket>& candidates);

// One connection to the window manager, speaking its framing. Every wait ends at the deadline
// and, when a stop signal is given, once the stop is asked for; then the calls return nothing
// (or false) rather than a failure.
class Connection {
 public:
  // Connects at once or fails; checks the server's user when the socket asks for it. Throws
  // Error.
  Connection(const Socket& socket, Deadline deadline, const StopSignal* stop = nullptr);

  // Sends one message. Throws Error; false on a stop.
  bool send(std::uint32_t type, std::string_view payload);
  // The header of the next message. Throws Error; nothing on a stop.
  std::optional<Header> read_header();
  // The payload announced by a header. A payload that is too long or cannot be read whole (a
  // stop included) is no answer: nothing, without a word.
  std::optional<std::string> read_payload(std::uint32_t length);
  // Reads and drops a payload a piece at a time; false when it could not be read whole.
  bool skip(std::uint32_t length);
  // Readable when the server wrote or hung up, for a poll set of one's own.
  int fd() const { return client_.fd(); }

 private:
  UnixClient client_;
};

// One GET_WORKSPACES exchange on a connection of its own, bounded by one deadline; replaces the
// list on success. Failures are logged or dropped and leave the list as it was. A stop cuts the
// exchange short silently.
void fetch_workspaces(const Socket& socket, SharedWorkspaceList& list,
                      const StopSignal* stop = nullptr);

// The command that switches to the workspace called `name`: the name is quoted, with `\` and `"`
// escaped, so that it can never be read as further commands or as a keyword like "next".
std::string switch_command(std::string_view name);

// One RUN_COMMAND exchange that switches to workspace `name`. The whole exchange waits at most
// 100 ms, as it runs on the daemon's main thread.
void switch_workspace(const Socket& socket, std::string_view name);

}  // namespace vindle::modules::i3
