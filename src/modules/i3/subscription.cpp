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

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSubscribePayload = R"(["workspace"])";

std::string focused_entry(const std::vector<Workspace>& entries) {
  const auto focused = std::find_if(entries.begin(), entries.end(), [](const Workspace& w) {
    return w.state == WorkspaceState::Focused;
  });
  return focused == entries.end() ? "None" : fmt::format("Some({})", debug_quote(focused->name));
}

// Connects and subscribes to workspace events: the subscribed connection, or nothing when the
// window manager cannot be reached (or at a stop).
std::optional<Connection> subscribe(const Socket& socket, const StopSignal& stop) {
  std::optional<Connection> connection;
  try {
    connection.emplace(socket, std::nullopt, &stop);
  } catch (const Error& e) {
    spdlog::debug("Workspaces subscription connect failed: {}", capped(e.what()));
    return std::nullopt;
  }
  std::optional<Header> reply;
  try {
    if (!connection->send(kSubscribe, kSubscribePayload)) return std::nullopt;
    reply = connection->read_header();
  } catch (const Error&) {
    return std::nullopt;
  }
  // The reply's content plays no part; a reply cut short shows as a lost connection next.
  if (!reply || (!connection->skip(reply->length) && stop.stop_requested())) return std::nullopt;
  return connection;
}

// Follows the events of a subscribed connection until it is lost or the stop.
void follow_events(Connection& connection, const Socket& socket, SharedWorkspaceList& list,
                   const StopSignal& stop) {
  while (!stop.stop_requested()) {
    std::optional<Header> header;
    try {
      header = connection.read_header();
    } catch (const Error&) {
      spdlog::debug("Workspaces: subscription connection lost, reconnecting...");
      return;
    }
    if (!header || !header->magic_ok || !connection.skip(header->length)) return;
    if (header->type != kWorkspaceEvent) {
      spdlog::debug("Workspaces: received message type 0x{:x}", header->type);
      continue;
    }
    // Whatever changed, the whole list is fetched again.
    spdlog::info("Workspaces: received workspace event, fetching fresh data");
    fetch_workspaces(socket, list, &stop);
    list.with([](const WorkspaceList& shared) {
      spdlog::info("Workspaces: updated list has {} workspaces, focused: {}", shared.entries.size(),
                   capped(focused_entry(shared.entries)));
    });
  }
}

// One attempt, from looking for the socket to the loss of the connection: how long the
// subscribed connection stayed up (zero when there was none).
Clock::duration subscribe_once(const std::vector<Socket>& candidates,
                               std::optional<Socket>& announced, SharedWorkspaceList& list,
                               const StopSignal& stop) {
  const std::optional<Socket> socket = first_existing(candidates);
  if (!socket) {
    spdlog::debug("Workspaces subscription connect failed: no i3-compatible socket found");
    return {};
  }
  if (socket != announced) {
    spdlog::info("Workspaces: using socket {}", capped(debug_quote(socket->path.native())));
    announced = socket;
  }
  std::optional<Connection> connection = subscribe(*socket, stop);
  if (!connection) return {};
  const auto subscribed = Clock::now();
  spdlog::info("Workspaces: subscribed to workspace events");
  fetch_workspaces(*socket, list, &stop);
  follow_events(*connection, *socket, list, stop);
  return Clock::now() - subscribed;
}

}  // namespace

void run_subscription(const std::vector<Socket>& candidates, std::optional<Socket> announced,
                      SharedWorkspaceList& list, const StopSignal& stop, Backoff backoff) {
  while (!stop.stop_requested()) {
    const auto up = subscribe_once(candidates, announced, list, stop);
    if (backoff.lasted(std::chrono::duration_cast<Backoff::Duration>(up))) backoff.reset();
    // A window manager that hangs up at once is not called again at once; a stop ends the wait.
    stop.wait_for(backoff.next());
  }
}

std::jthread start_subscription(std::vector<Socket> candidates, std::optional<Socket> announced,
                                std::shared_ptr<SharedWorkspaceList> list) {
  return start_stoppable([candidates = std::move(candidates), announced = std::move(announced),
                          list = std::move(list)](const StopSignal& stop) noexcept {
    try {
      run_subscription(candidates, announced, *list, stop);
    } catch (const std::exception& e) {
      spdlog::error("Workspaces subscription ended: {}", capped(e.what()));
    } catch (...) {
      spdlog::error("Workspaces subscription ended");
    }
  });
}

}  // namespace vindle::modules::i3
