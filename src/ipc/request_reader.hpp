#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "ipc/protocol.hpp"

namespace vindle::ipc {

// Why a request line is not a `Command`: the description of the first fault found, ending with
// " at line {} column {}" (counted from 1; column 0 when the line is empty).
struct CommandFault {
  std::string description;

  bool operator==(const CommandFault&) const = default;
};

using CommandReading = std::variant<Command, CommandFault>;

// Reads one request line. White space at both ends is removed first. Accepted forms:
//   {"command":"show"}  keys in any order, other keys ignored, "module" required (and a string)
//                       for "update_module"
//   ["show"], ["update_module","cpu"]
// Anything after the value, a doubled "command" or "module", and every other shape is a fault.
CommandReading read_command(std::string_view line);

}  // namespace vindle::ipc
