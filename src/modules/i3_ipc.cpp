/*
 * Talks to an i3-compatible window manager over its Unix socket: finds the socket, keeps the
 * shared workspace list current and sends switch commands. run_subscription holds one long-lived
 * connection that only says when something changed; the list itself comes from fetch_exchange,
 * which opens a second, short-lived connection, parses the JSON, sorts the result and swaps it in
 * under the list's mutex. Failures inside Connection surface as Error and are turned into log
 * lines or a reconnect close to where they happen. A stop travels separately as Stopped, which the
 * Error handlers let through, up to fetch_workspaces or run_subscription.
 */
#include "modules/i3_ipc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/peer.hpp"
#include "util/utf8.hpp"

namespace vindle::modules::i3 {

namespace {

using std::chrono::milliseconds;

// Fetches run on the subscription thread; a hung server must not hold it for long.
constexpr milliseconds kFetchTimeout{500};
// The switch runs on the main thread.
constexpr milliseconds kSwitchTimeout{100};
// The subscription connection waits for events without a limit, but its connect is bounded so
// that a server that never accepts cannot keep the thread from seeing a stop.
constexpr milliseconds kSubscribeConnectTimeout{500};
// Wait after a failed connect or subscribe; without it an absent server would be retried in a
// tight loop.
constexpr milliseconds kReconnectPause{1000};
// Caps how much of a reply reaches the log, as a reply may be up to kMaxReplySize long.
constexpr std::size_t kRawLogBytes = 200;
constexpr std::string_view kSubscribePayload = R"(["workspace"])";

// Thrown out of a wait when the stop signal fires; never logged.
struct Stopped {};

// A connected client socket in non-blocking mode; every wait is a poll that also watches the
// stop signal and gives up after the time-out, if there is one.
class Connection {
 public:
  // Connects in blocking mode and switches to non-blocking afterwards. If a step throws, the
  // already built fd_ member closes the socket. The stop signal is not watched here, so
  // `connect_timeout` is what bounds the connect.
  Connection(const Socket& socket, milliseconds connect_timeout,
             std::optional<milliseconds> io_timeout, const StopSignal* stop)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        io_timeout_(io_timeout),
        stop_(stop) {
    if (!fd_) throw Error(os_error_text(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socket.path.native();
    // The test is `>=` because the copy below includes the terminating null: with a sun_path of
    // 108 bytes, a path of 107 fits and one of 108 is refused.
    if (path.size() >= sizeof address.sun_path) throw Error(os_error_text(ENAMETOOLONG));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // A blocking connect waits for room in the server's backlog for at most the send time-out.
    const timeval limit = to_timeval(connect_timeout);
    setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (retry_eintr([&] {
          return ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }) != 0) {
      throw Error(os_error_text(errno));
    }
    // Comes before the constructor returns, so no request is sent to a server whose user was not
    // accepted.
    if (socket.check_peer) check_peer();
    // From here on send and recv report EAGAIN instead of blocking, which routes waiting through
    // wait(), where the stop is seen. Reading the flags first keeps the other ones set.
    const int flags = fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      throw Error(os_error_text(errno));
    }
  }

  // Writes all of `bytes`.
  void send(std::string_view bytes) {
    // The kernel may take only part of the bytes, so the view shrinks by what was accepted and the
    // loop goes on. EINTR matches no branch and simply tries again.
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
      // could end the whole process.
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait(POLLOUT);
      } else if (errno != EINTR) {
        throw Error(os_error_text(errno));
      }
    }
  }

  // Reads exactly `size` bytes; the end of the stream before that is a failure.
  void read_exact(char* data, std::size_t size) {
    // A stream socket has no message boundaries, so a 14-byte header may arrive as 5 and then 9
    // bytes; the loop joins them. A size of zero returns without touching the socket.
    while (size > 0) {
      const ssize_t n = ::recv(fd_.get(), data, size, 0);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
      } else if (n == 0) {
        throw Error("unexpected end of file");
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait(POLLIN);
      } else if (errno != EINTR) {
        throw Error(os_error_text(errno));
      }
    }
  }

  Header read_header() {
    std::array<char, kHeaderSize> bytes{};
    read_exact(bytes.data(), bytes.size());
    return decode_header(bytes);
  }

  // Reads and drops `size` bytes, a piece at a time: payloads nobody looks at need no buffer
  // of their announced size.
  void skip(std::size_t size) {
    // Left uninitialised because its content is never looked at. Skipping 10000 bytes takes pieces
    // of 4096, 4096 and 1808.
    std::array<char, 4096> buffer;
    while (size > 0) {
      const std::size_t piece = std::min(size, buffer.size());
      read_exact(buffer.data(), piece);
      size -= piece;
    }
  }

 private:
  // Splits whole seconds from the rest, as tv_usec must stay below one million: 1500 ms becomes 1
  // s and 500000 µs. A zero result would mean no limit to SO_SNDTIMEO, so callers pass a positive
  // duration.
  static timeval to_timeval(milliseconds duration) {
    return timeval{static_cast<time_t>(duration.count() / 1000),
                   static_cast<suseconds_t>(duration.count() % 1000 * 1000)};
  }

  // Compares the user at the other end of the socket with ours, and accepts root as well. It needs
  // a connected socket.
  void check_peer() const {
    const auto peer = peer_uid(fd_.get());
    if (!peer) throw Error(os_error_text(errno));
    if (*peer != getuid() && *peer != 0) {
      throw Error(
          fmt::format("the server runs as uid {}, which is neither ours nor root's", *peer));
    }
  }

  // Blocks until the socket is ready for `events`. It returns on a hang-up or socket error too,
  // leaving the next send or recv to report it. The time-out starts afresh with each call, so it
  // limits one pause of the server and not a whole transfer.
  void wait(short events) {
    // poll ignores a negative descriptor, so without a stop signal the second slot stays silent.
    pollfd fds[2] = {{fd_.get(), events, 0}, {stop_ ? stop_->fd() : -1, POLLIN, 0}};
    const int timeout = io_timeout_ ? static_cast<int>(io_timeout_->count()) : -1;
    const int ready = retry_eintr([&] { return ::poll(fds, 2, timeout); });
    if (ready < 0) throw Error(os_error_text(errno));
    // Tested before the time-out and regardless of the socket, so a stop wins even when data is
    // ready as well.
    if (fds[1].revents & POLLIN) throw Stopped{};
    // A time-out reads as it does for a blocking socket with a receive time-out.
    if (ready == 0) throw Error(os_error_text(EAGAIN));
  }

  UniqueFd fd_;
  // Empty means waiting without a limit, as the subscription connection does between events.
  std::optional<milliseconds> io_timeout_;
  // Not owned and may be null; when set, it must outlive the connection.
  const StopSignal* stop_;
};

std::optional<std::filesystem::path> path_from_env(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !utf8::is_valid(value)) return std::nullopt;
  return std::filesystem::path(value);
}

// Follows symbolic links and accepts any kind of file. Every stat failure, a dangling link or a
// denied directory included, counts as absent.
bool path_exists(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Reads member `key` (object form) or element `index` (array form) of one workspace record.
const nlohmann::json& field(const nlohmann::json& record, const char* key, std::size_t index) {
  // The record must be an object or an array, which parse_workspaces checks first. The returned
  // reference points into it and is valid only as long as the record is.
  if (record.is_object()) {
    const auto found = record.find(key);
    if (found == record.end()) throw Error(fmt::format("missing field `{}`", key));
    return *found;
  }
  // Catches arrays that are too short: with 4 elements, the read of index 4 ends here.
  if (index >= record.size()) {
    throw Error(fmt::format("invalid length {}, expected struct I3Workspace with 6 elements",
                            record.size()));
  }
  return record[index];
}

[[noreturn]] void wrong_type(const char* key, const nlohmann::json& value, const char* expected) {
  throw Error(
      fmt::format("invalid type: {} for `{}`, expected {}", value.type_name(), key, expected));
}

std::int32_t read_i32(const nlohmann::json& record, const char* key, std::size_t index) {
  const nlohmann::json& value = field(record, key, index);
  // The parser stores numbers without a minus sign as unsigned, and is_number_integer is true for
  // those too, so this test has to come first. 2147483648 fails the bound and reaches the throw at
  // the end.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(number);
    }
  } else if (value.is_number_integer()) {
    // Only numbers written with a minus sign get here, so the lower bound is enough. Fractions
    // such as 1.0 are of neither kind and are reported as a wrong type.
    const auto number = value.get<std::int64_t>();
    if (number >= std::numeric_limits<std::int32_t>::min()) {
      return static_cast<std::int32_t>(number);
    }
  } else {
    wrong_type(key, value, "i32");
  }
  throw Error(fmt::format("invalid value: {} for `{}`, expected i32", value.dump(), key));
}

std::string read_string(const nlohmann::json& record, const char* key, std::size_t index) {
  const nlohmann::json& value = field(record, key, index);
  if (!value.is_string()) wrong_type(key, value, "a string");
  return value.get<std::string>();
}

bool read_bool(const nlohmann::json& record, const char* key, std::size_t index) {
  const nlohmann::json& value = field(record, key, index);
  if (!value.is_boolean()) wrong_type(key, value, "a boolean");
  return value.get<bool>();
}

// For log lines only. It goes by state, so a workspace that is focused and urgent at once, whose
// state is Urgent, is not found. The caller must hold the list's mutex.
std::string focused_entry(const std::vector<Workspace>& entries) {
  const auto focused = std::find_if(entries.begin(), entries.end(), [](const Workspace& w) {
    return w.state == WorkspaceState::Focused;
  });
  return focused == entries.end() ? "None" : fmt::format("Some({})", debug_quote(focused->name));
}

// Connects, or logs `failure` followed by the reason at `level` and gives nothing.
std::optional<Connection> try_connect(const Socket& socket, milliseconds connect_timeout,
                                      std::optional<milliseconds> io_timeout,
                                      const StopSignal* stop, spdlog::level::level_enum level,
                                      std::string_view failure) {
  // Catches Error alone. The caller picks the level: fetches and switches warn, while the
  // subscription, which may fail again every second, logs at debug.
  try {
    return std::optional<Connection>(std::in_place, socket, connect_timeout, io_timeout, stop);
  } catch (const Error& e) {
    spdlog::log(level, "{}{}", failure, e.what());
    return std::nullopt;
  }
}

void fetch_exchange(const Socket& socket, WorkspaceList& list, const StopSignal* stop) {
  // A connection of its own keeps this reply apart from the events that may arrive on the
  // subscription at any moment.
  auto connection = try_connect(socket, kFetchTimeout, kFetchTimeout, stop, spdlog::level::warn,
                                "Failed to connect for GET_WORKSPACES: ");
  if (!connection) return;
  try {
    connection->send(encode_message(kGetWorkspaces, {}));
  } catch (const Error& e) {
    spdlog::warn("Failed to write GET_WORKSPACES: {}", e.what());
    return;
  }
  Header header;
  try {
    header = connection->read_header();
  } catch (const Error& e) {
    spdlog::warn("Failed to read GET_WORKSPACES header: {}", e.what());
    return;
  }
  // A wrong magic, an oversized, short or non-UTF-8 payload end the fetch without a word.
  if (!header.magic_ok || header.length > kMaxReplySize) return;
  // The length comes from the server; the check above keeps this allocation to 1 MiB at most.
  std::string payload(header.length, '\0');
  try {
    connection->read_exact(payload.data(), payload.size());
  } catch (const Error&) {
    return;
  }
  if (!utf8::is_valid(payload)) return;
  spdlog::info("GET_WORKSPACES raw response ({} bytes): {}", payload.size(),
               utf8::leading_bytes(payload, kRawLogBytes));

  std::vector<I3Workspace> records;
  try {
    records = parse_workspaces(payload);
  } catch (const Error& e) {
    spdlog::warn("Failed to parse workspaces JSON: {}", e.what());
    return;
  }
  std::vector<std::string> focused;
  std::vector<Workspace> entries;
  entries.reserve(records.size());
  for (I3Workspace& record : records) {
    // The name is copied here because the push_back below moves it out of the record. This goes by
    // the flag, so a focused workspace that is also urgent is still listed.
    if (record.focused) focused.push_back(record.name);
    const WorkspaceState state = workspace_state(record);
    entries.push_back(Workspace{std::move(record.name), record.num, state});
  }
  spdlog::info("Parsed workspaces from JSON, focused: {}", debug_list(focused));
  // Numbers 3, -1, 1, -1 become -1, -1, 1, 3, the two -1 entries in the order received. i3 gives
  // -1 to workspaces whose name has no number, so those come first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Workspace& a, const Workspace& b) { return a.num < b.num; });

  // Taken only now, so the other thread never waits for the socket or the parser. An identical
  // list leaves `generation` alone, which lets a reader skip work when the number has not moved.
  std::lock_guard lock(list.mutex);
  if (entries != list.entries) {
    list.entries = std::move(entries);
    ++list.generation;
  }
}

// One subscription connection, from connect to its loss. Returns when it must be opened again.
void subscribe_once(const Socket& socket, WorkspaceList& list, const StopSignal& stop) {
  auto connection = try_connect(socket, kSubscribeConnectTimeout, std::nullopt, &stop,
                                spdlog::level::debug, "Workspaces subscription connect failed: ");
  if (!connection) {
    // Ends early on a stop. The result can be ignored because run_subscription checks the signal
    // before the next attempt.
    stop.wait_for(kReconnectPause);
    return;
  }
  Header reply;
  try {
    connection->send(encode_message(kSubscribe, kSubscribePayload));
    reply = connection->read_header();
  } catch (const Error&) {
    stop.wait_for(kReconnectPause);
    return;
  }
  // The payload has to be consumed so that the next read_header starts at a message boundary. If
  // the connection breaks here, the loop below notices on its first read.
  try {
    connection->skip(reply.length);
  } catch (const Error&) {
    // The reply's content plays no part.
  }
  spdlog::info("Workspaces: subscribed to workspace events");
  // Must follow the subscription: a change made before it is in this fetch, and a later one waits
  // in the socket as an event. Fetching first would miss changes in between.
  fetch_workspaces(socket, list, &stop);

  // fetch_workspaces swallows a stop that hits it, so the signal has to be asked again here.
  while (!stop.requested()) {
    Header header;
    try {
      header = connection->read_header();
    } catch (const Error&) {
      spdlog::debug("Workspaces: subscription connection lost, reconnecting...");
      return;
    }
    // Without the magic the length cannot be relied on to find the next message, so a fresh
    // connection is the way back into step.
    if (!header.magic_ok) return;
    try {
      connection->skip(header.length);
    } catch (const Error&) {
      return;
    }
    // Tested after the payload was skipped, so an ignored message leaves the stream aligned.
    if (header.type != kWorkspaceEvent) {
      spdlog::debug("Workspaces: received message type 0x{:x}", header.type);
      continue;
    }
    // Whatever changed, the whole list is fetched again.
    spdlog::info("Workspaces: received workspace event, fetching fresh data");
    fetch_workspaces(socket, list, &stop);
    // Locked only after the fetch returned, because fetch_exchange takes the same non-recursive
    // mutex. If the fetch failed, the line below describes the previous list.
    std::lock_guard lock(list.mutex);
    spdlog::info("Workspaces: updated list has {} workspaces, focused: {}", list.entries.size(),
                 focused_entry(list.entries));
  }
}

}  // namespace

// Lays out magic at offset 0, length at 6, type at 10 and payload from 14. The 13 bytes of
// kSubscribePayload thus give a 27-byte message.
std::string encode_message(std::uint32_t type, std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string message(kHeaderSize, '\0');
  std::memcpy(message.data(), kMagic.data(), kMagic.size());
  // The integers are copied bytewise because offset 6 is not aligned for a 32-bit store; this also
  // keeps the host byte order.
  std::memcpy(message.data() + 6, &length, sizeof length);
  std::memcpy(message.data() + 10, &type, sizeof type);
  message.append(payload);
  return message;
}

// Never fails: a wrong magic is only recorded, and length and type then hold whatever bytes were
// there. Callers test magic_ok where it matters to them.
Header decode_header(const std::array<char, kHeaderSize>& bytes) {
  Header header;
  header.magic_ok = std::string_view(bytes.data(), kMagic.size()) == kMagic;
  std::memcpy(&header.length, bytes.data() + 6, sizeof header.length);
  std::memcpy(&header.type, bytes.data() + 10, sizeof header.type);
  return header;
}

std::optional<Socket> discover_socket(const std::filesystem::path& shared_fallback) {
  std::vector<Socket> candidates;
  // Order is priority: I3SOCK is tried before SWAYSOCK. Only the shared fallback added last asks
  // for the peer check.
  for (const char* variable : {"I3SOCK", "SWAYSOCK"}) {
    if (auto path = path_from_env(variable)) candidates.push_back(Socket{std::move(*path), false});
  }
  if (auto runtime = path_from_env("XDG_RUNTIME_DIR")) {
    candidates.push_back(Socket{*runtime / "vyx-i3.sock", false});
  }
  candidates.push_back(Socket{shared_fallback, true});

  for (Socket& candidate : candidates) {
    // Existence decides, not whether a server answers: a leftover socket file is chosen over later
    // candidates.
    if (!path_exists(candidate.path)) continue;
    spdlog::info("Workspaces: using socket {}", debug_quote(candidate.path.native()));
    return std::move(candidate);
  }
  spdlog::warn("Workspaces: no i3-compatible socket found!");
  return std::nullopt;
}

// All or nothing: one bad element throws and discards the whole reply, and fetch_exchange then
// keeps the old list. An empty array is valid and gives an empty list.
std::vector<I3Workspace> parse_workspaces(std::string_view json) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    // Translated so that callers need to catch only Error.
    throw Error(e.what());
  }
  if (!document.is_array()) {
    throw Error(fmt::format("invalid type: {}, expected a sequence", document.type_name()));
  }
  std::vector<I3Workspace> records;
  records.reserve(document.size());
  for (const nlohmann::json& element : document) {
    if (!element.is_object() && !element.is_array()) {
      throw Error(
          fmt::format("invalid type: {}, expected struct I3Workspace", element.type_name()));
    }
    // Arrays that are too long are caught here, short ones by field(). Objects are not limited, as
    // their extra members are ignored.
    if (element.is_array() && element.size() > 6) {
      throw Error(fmt::format("invalid length {}, expected 6 elements", element.size()));
    }
    I3Workspace record;
    // The numbers are the positions in the array form. Reading stops at the first bad member, so
    // the error names that one.
    record.num = read_i32(element, "num", 0);
    record.name = read_string(element, "name", 1);
    record.visible = read_bool(element, "visible", 2);
    record.focused = read_bool(element, "focused", 3);
    record.urgent = read_bool(element, "urgent", 4);
    record.output = read_string(element, "output", 5);
    records.push_back(std::move(record));
  }
  return records;
}

WorkspaceState workspace_state(const I3Workspace& workspace) {
  if (workspace.urgent) return WorkspaceState::Urgent;
  if (workspace.focused) return WorkspaceState::Focused;
  if (workspace.visible) return WorkspaceState::Visible;
  return WorkspaceState::Hidden;
}

std::string switch_command(std::string_view name) {
  std::string command = "workspace \"";
  for (const char c : name) {
    // The backslash is escaped as well, or a name ending in one would swallow the closing quote.
    // The name a"b\c gives workspace "a\"b\\c".
    if (c == '\\' || c == '"') command.push_back('\\');
    command.push_back(c);
  }
  command.push_back('"');
  return command;
}

// Starts at zero, hence not readable. Waiters poll the counter and never read it, so one request
// reaches every wait, present and future, and cannot be taken back.
StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_) throw os_error("Failed to create the stop signal", errno);
}

void StopSignal::request() {
  const std::uint64_t one = 1;
  // The counter only ever grows, so the descriptor stays readable from here on.
  [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

bool StopSignal::requested() const { return wait_for(milliseconds(0)); }

// Polling again after a signal uses the time left until the deadline, so interruptions do not
// lengthen the wait. A poll failure other than EINTR reads as no stop.
bool StopSignal::wait_for(milliseconds timeout) const {
  pollfd fd{fd_.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped because a negative time-out would make poll wait forever once the deadline has
    // passed.
    const int ready =
        ::poll(&fd, 1, static_cast<int>(std::max<milliseconds::rep>(0, left.count())));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void fetch_workspaces(const Socket& socket, WorkspaceList& list, const StopSignal* stop) {
  try {
    fetch_exchange(socket, list, stop);
  } catch (const Stopped&) {
    // The module is going away: the list is no longer read.
  }
}

// Stopped unwinds through subscribe_once, which closes the subscription connection on the way out.
void run_subscription(const Socket& socket, WorkspaceList& list, const StopSignal& stop) {
  try {
    while (!stop.requested()) subscribe_once(socket, list, stop);
  } catch (const Stopped&) {
    // Asked to end while waiting.
  }
}

void switch_workspace(const Socket& socket, std::string_view name) {
  // With no stop signal given, wait() cannot throw Stopped, so handling Error is enough here.
  auto connection = try_connect(socket, kSwitchTimeout, kSwitchTimeout, nullptr,
                                spdlog::level::warn, "Failed to connect for workspace switch: ");
  if (!connection) return;
  const std::string command = switch_command(name);
  try {
    connection->send(encode_message(kRunCommand, command));
  } catch (const Error& e) {
    spdlog::warn("Failed to send workspace switch command: {}", e.what());
    return;
  }
  spdlog::debug("Sent workspace switch command: {}", command);
  try {
    // The reply says whether the command ran; the workspace event that follows is what counts.
    connection->read_header();
  } catch (const Error&) {
  }
}

}  // namespace vindle::modules::i3
