/*
 * Serialises a command into the single line sent to the daemon, mapping its kind to a wire name
 * and adding the module name for UpdateModule alone.
 */
#include "request.hpp"

#include <nlohmann/json.hpp>

namespace vindle::ctl {
namespace {

const char* tag(CommandKind kind) {
  switch (kind) {
    case CommandKind::Show:
      return "show";
    case CommandKind::Hide:
      return "hide";
    case CommandKind::Toggle:
      return "toggle";
    case CommandKind::Reload:
      return "reload";
    case CommandKind::Quit:
      return "quit";
    case CommandKind::Status:
      return "status";
    case CommandKind::UpdateModule:
      return "update_module";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "status";
}

}  // namespace

std::string request_line(const IpcCommand& command) {
  // ordered_json keeps "command" ahead of "module" whatever the key order of plain objects.
  nlohmann::ordered_json request;
  request["command"] = tag(command.kind);
  if (command.kind == CommandKind::UpdateModule) request["module"] = command.module;
  // dump escapes a line feed inside the module name, so the appended one is the line's only raw
  // one.
  return request.dump() + '\n';
}

}  // namespace vindle::ctl
