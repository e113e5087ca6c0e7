#include "modules/i3/client.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "modules/i3/records.hpp"
#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace vindle::modules::i3 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Fetches run on the subscription thread; a hung server must not hold it for long.
constexpr milliseconds kFetchTimeout{500};
// The switch runs on the main thread.
constexpr milliseconds kSwitchTimeout{100};
constexpr std::size_t kRawLogBytes = 200;

std::optional<std::filesystem::path> path_from_env(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !utf8::is_valid(value)) return std::nullopt;
  return std::filesystem::path(value);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The payload of one GET_WORKSPACES exchange; nothing when it ended without an answer (a stop,
// or a reply that is not one of ours: wrong magic, too long, cut short or not UTF-8). Throws
// Error with the step that failed as its context.
std::optional<std::string> request_workspaces(const Socket& socket, const StopSignal* stop) {
  Connection connection = with_context("Failed to connect for GET_WORKSPACES", [&] {
    return Connection(socket, Clock::now() + kFetchTimeout, stop);
  });
  if (!with_context("Failed to write GET_WORKSPACES",
                    [&] { return connection.send(kGetWorkspaces, {}); })) {
    return std::nullopt;
  }
  const auto header = with_context("Failed to read GET_WORKSPACES header",
                                   [&] { return connection.read_header(); });
  if (!header || !header->magic_ok) return std::nullopt;
  auto payload = connection.read_payload(header->length);
  if (!payload || !utf8::is_valid(*payload)) return std::nullopt;
  return payload;
}

// The bar's entries for the records of a reply, sorted by number; equal numbers keep the
// reply's order.
std::vector<Workspace> entries_of(std::vector<I3Workspace> records) {
  std::vector<std::string> focused;
  std::vector<Workspace> entries;
  entries.reserve(records.size());
  for (I3Workspace& record : records) {
    if (record.focused) focused.push_back(record.name);
    const WorkspaceState state = workspace_state(record);
    entries.push_back(Workspace{std::move(record.name), record.num, state});
  }
  spdlog::info("Parsed workspaces from JSON, focused: {}", capped(debug_list(focused)));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Workspace& a, const Workspace& b) { return a.num < b.num; });
  return entries;
}

}  // namespace

std::vector<Socket> socket_candidates(const std::filesystem::path& shared_fallback) {
  std::vector<Socket> candidates;
  for (const char* variable : {"I3SOCK", "SWAYSOCK"}) {
    if (auto path = path_from_env(variable)) candidates.push_back(Socket{std::move(*path), false});
  }
  if (auto runtime = path_from_env("XDG_RUNTIME_DIR")) {
    candidates.push_back(Socket{*runtime / "vyx-i3.sock", false});
  }
  candidates.push_back(Socket{shared_fallback, true});
  return candidates;
}

std::optional<Socket> first_existing(const std::vector<Socket>& candidates) {
  for (const Socket& candidate : candidates) {
    if (path_exists(candidate.path)) return candidate;
  }
  return std::nullopt;
}

std::optional<Socket> discover_socket(const std::vector<Socket>& candidates) {
  auto found = first_existing(candidates);
  if (found) {
    spdlog::info("Workspaces: using socket {}", capped(debug_quote(found->path.native())));
  } else {
    spdlog::warn("Workspaces: no i3-compatible socket found!");
  }
  return found;
}

Connection::Connection(const Socket& socket, Deadline deadline, const StopSignal* stop)
    : client_(socket.path, deadline, stop) {
  if (!socket.check_peer) return;
  if (const auto uid = client_.foreign_peer()) {
    throw Error(fmt::format("the server runs as uid {}, which is neither ours nor root's", *uid));
  }
}

bool Connection::send(std::uint32_t type, std::string_view payload) {
  return client_.send_all(encode_message(type, payload));
}

std::optional<Header> Connection::read_header() {
  std::array<char, kHeaderSize> bytes{};
  if (!client_.read_exact(bytes.data(), bytes.size())) return std::nullopt;
  return decode_header(bytes);
}

std::optional<std::string> Connection::read_payload(std::uint32_t length) {
  // Refused before anything is allocated for it.
  if (length > kMaxReplySize) return std::nullopt;
  std::string payload(length, '\0');
  try {
    if (client_.read_exact(payload.data(), payload.size())) return payload;
  } catch (const Error&) {
  }
  return std::nullopt;
}

bool Connection::skip(std::uint32_t length) {
  // A piece at a time: payloads nobody looks at need no buffer of their announced size.
  std::array<char, 4096> buffer;
  try {
    while (length > 0) {
      const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(length, buffer.size()));
      if (!client_.read_exact(buffer.data(), piece)) return false;
      length -= piece;
    }
    return true;
  } catch (const Error&) {
    return false;
  }
}

void fetch_workspaces(const Socket& socket, SharedWorkspaceList& list, const StopSignal* stop) {
  std::vector<Workspace> entries;
  try {
    const auto payload = request_workspaces(socket, stop);
    if (!payload) return;
    spdlog::info("GET_WORKSPACES raw response ({} bytes): {}", payload->size(),
                 utf8::leading_bytes(*payload, kRawLogBytes));
    entries = entries_of(with_context("Failed to parse workspaces JSON",
                                      [&] { return parse_workspaces(*payload); }));
  } catch (const Error& e) {
    // The step that failed, then why.
    spdlog::warn("{}", capped(e.full()));
    return;
  }
  list.with([&](WorkspaceList& shared) {
    if (entries == shared.entries) return;
    shared.entries = std::move(entries);
    ++shared.generation;
  });
}

std::string switch_command(std::string_view name) {
  std::string command = "workspace \"";
  for (const char c : name) {
    if (c == '\\' || c == '"') command.push_back('\\');
    command.push_back(c);
  }
  command.push_back('"');
  return command;
}

void switch_workspace(const Socket& socket, std::string_view name) {
  const std::string command = switch_command(name);
  try {
    Connection connection = with_context("Failed to connect for workspace switch", [&] {
      return Connection(socket, Clock::now() + kSwitchTimeout);
    });
    with_context("Failed to send workspace switch command",
                 [&] { return connection.send(kRunCommand, command); });
    spdlog::debug("Sent workspace switch command: {}", capped(command));
    // The reply says whether the command ran; the workspace event that follows is what counts,
    // so its header is waited for (within the deadline) and nothing of it is read.
    try {
      connection.read_header();
    } catch (const Error&) {
    }
  } catch (const Error& e) {
    // The step that failed, then why.
    spdlog::warn("{}", capped(e.full()));
  }
}

}  // namespace vindle::modules::i3
