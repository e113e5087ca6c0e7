#pragma once

#include <optional>

#include "request.hpp"

namespace vindle::ctl {

// Result of reading the command line: the request to send, or the exit status to end with
// (help and version: 0; usage errors: 2), whose text has already been printed.
struct CommandLine {
  std::optional<IpcCommand> command;
  int exit_status = 0;
};

CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace vindle::ctl
