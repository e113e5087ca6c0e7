#pragma once

// Following the window manager: one connection subscribed to its workspace and output events,
// and the workspace list fetched again after each, on a thread of the workspaces module's own.

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "modules/i3/backoff.hpp"
#include "modules/i3/client.hpp"
#include "modules/workspace_list.hpp"
#include "util/event_fd.hpp"
#include "util/stop_signal.hpp"

namespace vindle::modules::i3 {

// Subscribes to workspace and output events and fetches the list once subscribed, after every
// workspace event, and after a change of outputs or a notification of `fetch_requests` (once
// nothing more waits on the connection, so a burst of them costs one fetch), until `stop`. Every
// fetch runs on the calling thread, one after another: a reply never overwrites a newer one.
// Every attempt looks for the socket among `candidates` again, so a window manager that starts
// after the bar is found; after a failure or a hang-up it waits as `backoff` says before the next
// one. `announced` is the socket already named in the log (a change is logged).
void run_subscription(const std::vector<Socket>& candidates, std::optional<Socket> announced,
                      SharedWorkspaceList& list, const EventFd& fetch_requests,
                      const StopSignal& stop, Backoff backoff = {});

// Runs the subscription on a thread of its own that holds only these shared handles. Destroying
// the thread stops it (every wait also watches the stop), closes its connection and joins it.
// Throws Error or std::system_error when the thread cannot be started.
std::jthread start_subscription(std::vector<Socket> candidates, std::optional<Socket> announced,
                                std::shared_ptr<SharedWorkspaceList> list,
                                std::shared_ptr<const EventFd> fetch_requests);

}  // namespace vindle::modules::i3
