#pragma once

#include <string>

namespace vindle::ctl {

// What the daemon is asked to do; one kind per subcommand.
enum class CommandKind { Show, Hide, Toggle, Reload, Quit, Status, UpdateModule };

// The one request of a run.
struct IpcCommand {
  CommandKind kind = CommandKind::Status;
  std::string module;  // only for UpdateModule; valid UTF-8, sent unchanged
};

// The request as it goes over the socket: compact JSON, "command" first, then a line feed.
std::string request_line(const IpcCommand& command);

}  // namespace vindle::ctl
