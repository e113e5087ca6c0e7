// vindlectl: sends one command to the running vindle daemon over its control socket.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "command_line.hpp"
#include "exchange.hpp"
#include "failure.hpp"
#include "outcome.hpp"
#include "request.hpp"
#include "response.hpp"
#include "socket_path.hpp"

namespace vindle::ctl {
namespace {

int run(const IpcCommand& command) {
  const auto path = socket_path(std::getenv("XDG_RUNTIME_DIR"));
  // Qualified: std::exchange would otherwise join the overload set through the arguments.
  const auto line = ctl::exchange(path, request_line(command));
  const auto response = parse_response(line);
  if (!response) throw Failure("Failed to parse response from vindle");
  return print_outcome(*response);
}

}  // namespace
}  // namespace vindle::ctl

int main(int argc, char** argv) {
  // A closed standard output must show up as a write error, not end the tool by signal.
  std::signal(SIGPIPE, SIG_IGN);
  const auto command_line = vindle::ctl::parse_command_line(argc, argv);
  if (!command_line.command) return command_line.exit_status;
  try {
    return vindle::ctl::run(*command_line.command);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
