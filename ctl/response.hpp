#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::ctl {

// The daemon's reply.
struct IpcResponse {
  bool success = false;
  std::optional<std::string> error;
  std::optional<nlohmann::json> data;  // a JSON null counts as absent
};

// Reads one reply line: an object with a boolean "success" and optional "error" (string or
// null) and "data" (any value), other keys skipped and none of the three given twice; or an
// array of exactly those three values in that order. Nothing but whitespace may surround it.
// Returns nothing when the line is not such a reply.
std::optional<IpcResponse> parse_response(std::string_view line);

}  // namespace vindle::ctl
