#include "modules/i3/subscription.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/debug_text.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace vindle::modules::i3 {
namespace {

using Clock = std::chrono::steady_clock;

// Output events too: when a monitor goes, the window manager closes or moves its workspaces
// without a workspace event.
constexpr std::string_view kSubscribePayload = R"(["workspace","output"])";

std::string focused_entry(const std::vector<Workspace>& entries) {
  const auto focused = std::find_if(entries.begin(), entries.end(), [](const Workspace& w) {
    return w.state == WorkspaceState::Focused;
  });
  return focused == entries.end() ? "None" : fmt::format("Some({})", debug_quote(focused->name));
}

// Connects and subscribes to workspace and output events: the subscribed connection, or nothing
// when the window manager cannot be reached (or at a stop).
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

// Fetches the list. A request made before the fetch began is answered by it.
void fetch(const Socket& socket, SharedWorkspaceList& list, const EventFd& fetch_requests,
           const StopSignal& stop) {
  fetch_requests.drain();
  fetch_workspaces(socket, list, &stop);
}

// Fetches the list again after an event or a request, and logs what it holds now.
void refetch(const Socket& socket, SharedWorkspaceList& list, const EventFd& fetch_requests,
             const StopSignal& stop) {
  fetch(socket, list, fetch_requests, stop);
  list.with([](const WorkspaceList& shared) {
    spdlog::info("Workspaces: updated list has {} workspaces, focused: {}", shared.entries.size(),
                 capped(focused_entry(shared.entries)));
  });
}

// Why a fetch is owed, apart from a workspace event.
enum class Owed { Nothing, Outputs, Request };

enum class Next { Stop, Message, Request, OwedFetch };

// What the event loop does next: a stop first, then a message of the server, then a request.
// When a fetch is owed and none of these is there now, the fetch; otherwise it waits for as long
// as it takes, with no timer waking it. Throws Error when poll fails.
Next next_step(const Connection& connection, const EventFd& fetch_requests, const StopSignal& stop,
               bool fetch_owed) {
  pollfd fds[] = {
      {stop.fd(), POLLIN, 0}, {connection.fd(), POLLIN, 0}, {fetch_requests.fd(), POLLIN, 0}};
  const int ready = retry_eintr([&] { return ::poll(fds, std::size(fds), fetch_owed ? 0 : -1); });
  if (ready < 0) throw Error(os_error_text(errno));
  if (fds[0].revents != 0) return Next::Stop;
  if (fds[1].revents != 0) return Next::Message;
  if (fds[2].revents != 0) return Next::Request;
  return Next::OwedFetch;
}

// Follows the events of a subscribed connection until it is lost or the stop.
void follow_events(Connection& connection, const Socket& socket, SharedWorkspaceList& list,
                   const EventFd& fetch_requests, const StopSignal& stop) {
  Owed owed = Owed::Nothing;
  for (;;) {
    Next next = Next::Stop;
    std::optional<Header> header;
    try {
      next = next_step(connection, fetch_requests, stop, owed != Owed::Nothing);
      if (next == Next::Message) header = connection.read_header();
    } catch (const Error&) {
      spdlog::debug("Workspaces: subscription connection lost, reconnecting...");
      return;
    }
    switch (next) {
      case Next::Stop:
        return;
      case Next::Request:
        fetch_requests.drain();
        if (owed == Owed::Nothing) owed = Owed::Request;
        continue;
      case Next::OwedFetch:
        if (owed == Owed::Outputs) {
          spdlog::debug("Workspaces: received output event, fetching fresh data");
        } else {
          spdlog::debug("Workspaces: asked to update, fetching fresh data");
        }
        owed = Owed::Nothing;
        refetch(socket, list, fetch_requests, stop);
        continue;
      case Next::Message:
        break;
    }
    if (!header || !header->magic_ok || !connection.skip(header->length)) return;
    if (header->type == kOutputEvent) {
      // The window manager has applied the change when it says so; the events of one change
      // come in a burst, fetched for once they have all been read.
      if (owed == Owed::Nothing) owed = Owed::Outputs;
      continue;
    }
    if (header->type != kWorkspaceEvent) {
      spdlog::debug("Workspaces: received message type 0x{:x}", header->type);
      continue;
    }
    // Whatever changed, the whole list is fetched again; that answers what was owed too.
    spdlog::info("Workspaces: received workspace event, fetching fresh data");
    owed = Owed::Nothing;
    refetch(socket, list, fetch_requests, stop);
  }
}

// One attempt, from looking for the socket to the loss of the connection: how long the
// subscribed connection stayed up (zero when there was none).
Clock::duration subscribe_once(const std::vector<Socket>& candidates,
                               std::optional<Socket>& announced, SharedWorkspaceList& list,
                               const EventFd& fetch_requests, const StopSignal& stop) {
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
  fetch(*socket, list, fetch_requests, stop);
  follow_events(*connection, *socket, list, fetch_requests, stop);
  return Clock::now() - subscribed;
}

}  // namespace

void run_subscription(const std::vector<Socket>& candidates, std::optional<Socket> announced,
                      SharedWorkspaceList& list, const EventFd& fetch_requests,
                      const StopSignal& stop, Backoff backoff) {
  while (!stop.stop_requested()) {
    const auto up = subscribe_once(candidates, announced, list, fetch_requests, stop);
    if (backoff.lasted(std::chrono::duration_cast<Backoff::Duration>(up))) backoff.reset();
    // A window manager that hangs up at once is not called again at once; a stop ends the wait.
    stop.wait_for(backoff.next());
  }
}

std::jthread start_subscription(std::vector<Socket> candidates, std::optional<Socket> announced,
                                std::shared_ptr<SharedWorkspaceList> list,
                                std::shared_ptr<const EventFd> fetch_requests) {
  return start_stoppable(
      [candidates = std::move(candidates), announced = std::move(announced), list = std::move(list),
       fetch_requests = std::move(fetch_requests)](const StopSignal& stop) noexcept {
        try {
          run_subscription(candidates, announced, *list, *fetch_requests, stop);
        } catch (const std::exception& e) {
          spdlog::error("Workspaces subscription ended: {}", capped(e.what()));
        } catch (...) {
          spdlog::error("Workspaces subscription ended");
        }
      });
}

}  // namespace vindle::modules::i3
