#include "ipc/protocol.hpp"

#include <array>

namespace vindle::ipc {
namespace {

// Unicode White_Space as UTF-8 sequences, beyond the ASCII ones.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character that `text` starts with (or ends with), else 0.
std::size_t space_length(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  if (is_ascii_space(at_end ? text.back() : text.front())) return 1;
  for (auto space : kWideSpaces) {
    if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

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

std::string_view trim_white_space(std::string_view text) {
  while (auto n = space_length(text, false)) text.remove_prefix(n);
  while (auto n = space_length(text, true)) text.remove_suffix(n);
  return text;
}

}  // namespace vindle::ipc
