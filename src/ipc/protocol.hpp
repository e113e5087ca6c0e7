#pragma once

// The control socket's wire format. One Unix-domain stream connection per request: the client
// writes one request line, the server answers one reply line and closes. A line is UTF-8 JSON
// followed by one newline.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::ipc {

enum class CommandKind { Show, Hide, Toggle, Reload, Quit, Status, UpdateModule };

// One control request.
struct Command {
  CommandKind kind = CommandKind::Status;
  std::string module;  // the module to update (UpdateModule only)

  bool operator==(const Command&) const = default;
};

// The name of a command on the wire: "show", ..., "update_module".
std::string_view command_name(CommandKind kind);

// One reply. `error` and `data` are written only when set; the daemon never sets `data`.
struct Response {
  bool success = true;
  std::optional<std::string> error;
  std::optional<nlohmann::json> data;

  static Response ok() { return {}; }
  static Response failure(std::string error) { return {false, std::move(error), std::nullopt}; }
};

// The reply line: compact JSON with the keys in the order success, error, data, then a newline.
std::string write_response(const Response& response);

}  // namespace vindle::ipc
