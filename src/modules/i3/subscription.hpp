#pragma once

// Following the window manager's workspace events: one connection subscribed to them, and the
// workspace list fetched again after each, on a thread of the workspaces module's own.

#include <memory>
#include <thread>

#include "modules/i3/client.hpp"
#include "modules/workspace_list.hpp"
#include "util/stop_signal.hpp"

namespace vindle::modules::i3 {

// Subscribes to workspace events and fetches the list once subscribed and after every event,
// reconnecting whenever the connection is lost, until `stop`.
void run_subscription(const Socket& socket, SharedWorkspaceList& list, const StopSignal& stop);

// Runs the subscription on a thread of its own that holds only these shared handles. Destroying
// the thread stops it (every wait also watches the stop), closes its connection and joins it.
// Throws Error or std::system_error when the thread cannot be started.
std::jthread start_subscription(Socket socket, std::shared_ptr<SharedWorkspaceList> list);

}  // namespace vindle::modules::i3
