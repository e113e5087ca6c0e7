/*
 * Produces the wire text of command names and replies. Replies are put together by hand around
 * dumped values, which fixes the key order.
 */
#include "ipc/protocol.hpp"

namespace vindle::ipc {

// The request reader matches against these strings too, so changing one changes which requests are
// accepted.
std::string_view command_name(CommandKind kind) {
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
  return "";
}

std::string write_response(const Response& response) {
  std::string line = response.success ? R"({"success":true)" : R"({"success":false)";
  if (response.error) {
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    line += R"(,"error":)";
    // Compact, non-ASCII kept as UTF-8, control characters escaped.
    line += nlohmann::json(*response.error)
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (response.data) {
    line += R"(,"data":)";
    line += response.data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  line += "}\n";
  return line;
}

}  // namespace vindle::ipc
