#include "outcome.hpp"

#include <cerrno>
#include <cstdio>

#include "failure.hpp"

namespace vindle::ctl {
namespace {

void write_stdout(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    throw os_failure(errno != 0 ? errno : EIO);
  }
}

}  // namespace

int print_outcome(const IpcResponse& response) {
  if (!response.success) {
    std::fprintf(stderr, "Error: %s\n", response.error.value_or("Unknown error").c_str());
    return 1;
  }
  if (!response.data) {
    write_stdout("OK\n");
  } else {
    // Objects keep their keys sorted by byte order, so the members print sorted.
    write_stdout(response.data->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                 '\n');
  }
  return 0;
}

}  // namespace vindle::ctl
