// Any bytes as a control request line: the reader must neither crash nor hang, every fault must
// carry its position and be valid UTF-8 (it goes into a JSON reply), and a command it accepts
// must read back the same once written as a request.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "ipc/protocol.hpp"
#include "ipc/request_reader.hpp"
#include "util/utf8.hpp"

namespace {

using namespace vindle::ipc;

bool ends_with_position(std::string_view text) {
  const auto at = text.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  auto rest = text.substr(at + 9);
  const auto digits = [&rest] {
    const auto n = rest.find_first_not_of("0123456789");
    const bool some = n != 0 && !rest.empty();
    rest.remove_prefix(n == std::string_view::npos ? rest.size() : n);
    return some;
  };
  if (!digits() || !rest.starts_with(" column ")) return false;
  rest.remove_prefix(8);
  return digits() && rest.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto reading = read_command(line);
  if (const auto* fault = std::get_if<CommandFault>(&reading)) {
    if (!ends_with_position(fault->description)) std::abort();
    if (!vindle::utf8::is_valid(fault->description)) std::abort();
    (void)write_response(Response::failure("Invalid command: " + fault->description));
    return 0;
  }
  const auto& command = std::get<Command>(reading);
  nlohmann::json request = {{"command", std::string(command_name(command.kind))}};
  if (command.kind == CommandKind::UpdateModule)
    request["module"] = command.module;
  else if (!command.module.empty())
    std::abort();
  const auto again = read_command(request.dump());
  if (!std::holds_alternative<Command>(again) || std::get<Command>(again) != command) std::abort();
  return 0;
}
