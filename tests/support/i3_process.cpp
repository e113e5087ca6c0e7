/*
 * Writes a minimal configuration, starts i3 as a child with its output going to a log file, and
 * waits until its IPC socket takes a connection. Commands and queries then run i3-msg once per
 * call, with that socket path named explicitly.
 */
#include "support/i3_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/child.hpp"
#include "support/wait.hpp"

namespace vindle::test {

namespace {

constexpr const char* kI3 = "/usr/bin/i3";
constexpr const char* kI3Msg = "/usr/bin/i3-msg";

bool accepts(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // That the socket file exists is not enough: connect succeeds only once something listens on it.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

I3Process::I3Process(const std::string& display, const std::filesystem::path& dir)
    : socket_(dir / "i3.sock"), log_(dir / "i3.log") {
  const auto config = dir / "i3.config";
  // Without the version line i3 takes the file for an old one, converts it and starts a bar.
  std::ofstream(config) << "# i3 config file (v4)\n"
                        << "font pango:monospace 8\n"
                        << "ipc-socket " << socket_.string() << "\n";
  const int log_fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = -1;
  try {
    pid = fork_exec({kI3, "-c", config.string()}, build_environment({{"DISPLAY", display}}),
                    {null_fd, log_fd, log_fd}, SIGTERM);
  } catch (...) {
    close(log_fd);
    close(null_fd);
    throw;
  }
  // The child has its own copies by now, so the parent closes its two on success as well as on
  // failure.
  close(log_fd);
  close(null_fd);
  child_ = ChildProcess(pid);
  if (!wait_until([&] { return accepts(socket_); })) {
    // The log goes into the exception, since a constructor that throws leaves no object to ask for
    // it.
    const std::string output = log();
    child_.stop();
    throw std::runtime_error("i3 did not start:\n" + output);
  }
}

RunResult I3Process::msg(const std::string& command) const {
  RunResult result = run_program({kI3Msg, "-s", socket_.string(), command});
  EXPECT_EQ(result.status, 0) << command << "\n" << result.out << result.err;
  return result;
}

// Unlike msg, this does not check the status, so a caller can ask again until i3 answers.
RunResult I3Process::query(const std::string& type) const {
  return run_program({kI3Msg, "-s", socket_.string(), "-t", type});
}

std::string I3Process::log() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vindle::test
