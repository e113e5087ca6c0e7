#include "modules/i3/subscription.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/debug_text.hpp"
#include "util/error.hpp"

namespace vindle::modules::i3 {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kReconnectPause{1000};
constexpr std::string_view kSubscribePayload = R"(["workspace"])";

std::string focused_entry(const std::vector<Workspace>& entries) {
  const auto focused = std::find_if(entries.begin(), entries.end(), [](const Workspace& w) {
    return w.state == WorkspaceState::Focused;
  });
  return focused == entries.end() ? "None" : fmt::format("Some({})", debug_quote(focused->name));
}

// Connects and subscribes to workspace events: the subscribed connection, or nothing (after a
// pause, or at a stop) when the window manager cannot be reached.
std::optional<Connection> subscribe(const Socket& socket, const StopSignal& stop) {
  std::optional<Connection> connection;
  try {
    connection.emplace(socket, std::nullopt, &stop);
  } catch (const Error& e) {
    spdlog::debug("Workspaces subscription connect failed: {}", e.what());
    stop.wait_for(kReconnectPause);
    return std::nullopt;
  }
  std::optional<Header> reply;
  try {
    if (!connection->send(kSubscribe, kSubscribePayload)) return std::nullopt;
    reply = connection->read_header();
  } catch (const Error&) {
    stop.wait_for(kReconnectPause);
    return std::nullopt;
  }
  // The reply's content plays no part; a reply cut short shows as a lost connection next.
  if (!reply || (!connection->skip(reply->length) && stop.stop_requested())) return std::nullopt;
  return connection;
}

// One subscription connection, from connect to its loss. Returns when it must be opened again.
void subscribe_once(const Socket& socket, SharedWorkspaceList& list, const StopSignal& stop) {
  std::optional<Connection> connection = subscribe(socket, stop);
  if (!connection) return;
  spdlog::info("Workspaces: subscribed to workspace events");
  fetch_workspaces(socket, list, &stop);

  while (!stop.stop_requested()) {
    std::optional<Header> header;
    try {
      header = connection->read_header();
    } catch (const Error&) {
      spdlog::debug("Workspaces: subscription connection lost, reconnecting...");
      return;
    }
    if (!header || !header->magic_ok || !connection->skip(header->length)) return;
    if (header->type != kWorkspaceEvent) {
      spdlog::debug("Workspaces: received message type 0x{:x}", header->type);
      continue;
    }
    // Whatever changed, the whole list is fetched again.
    spdlog::info("Workspaces: received workspace event, fetching fresh data");
    fetch_workspaces(socket, list, &stop);
    list.with([](const WorkspaceList& shared) {
      spdlog::info("Workspaces: updated list has {} workspaces, focused: {}", shared.entries.size(),
                   focused_entry(shared.entries));
    });
  }
}

}  // namespace

void run_subscription(const Socket& socket, SharedWorkspaceList& list, const StopSignal& stop) {
  while (!stop.stop_requested()) subscribe_once(socket, list, stop);
}

std::jthread start_subscription(Socket socket, std::shared_ptr<SharedWorkspaceList> list) {
  return start_stoppable(
      [socket = std::move(socket), list = std::move(list)](const StopSignal& stop) noexcept {
        try {
          run_subscription(socket, *list, stop);
        } catch (const std::exception& e) {
          spdlog::error("Workspaces subscription ended: {}", e.what());
        } catch (...) {
          spdlog::error("Workspaces subscription ended");
        }
      });
}

}  // namespace vindle::modules::i3
