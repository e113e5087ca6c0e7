/*
 * Collects bytes from a stream until a newline, the end, the length limit or the deadline stops
 * it. Each pass waits for input and then reads once, and all passes share one deadline.
 */
#include "ipc/request_line.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "util/error.hpp"
#include "util/stop_signal.hpp"

namespace vindle::ipc {

RequestLine read_request_line(int fd, std::chrono::milliseconds timeout, std::size_t max_length) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::string line;
  std::array<char, 8192> buf;
  for (;;) {
    try {
      // The same error a read time-out on the socket gives.
      if (wait_ready(fd, POLLIN, deadline, nullptr) == Wait::TimedOut) {
        return {RequestLine::Outcome::Failed, os_error_text(EAGAIN)};
      }
    } catch (const Error& e) {
      return {RequestLine::Outcome::Failed, e.what()};
    }

    // Never hold more than one byte beyond the limit.
    const std::size_t want = std::min(buf.size(), max_length + 1 - line.size());
    // At least 1, because a longer line has already been refused below; a zero-length read would
    // look like the end of the stream. With a limit of 10 and 8 bytes held, 3 are asked for.
    const ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {RequestLine::Outcome::Failed, os_error_text(errno)};
    }
    if (n == 0) {
      if (line.empty()) return {RequestLine::Outcome::Closed, {}};
      return {RequestLine::Outcome::Line, std::move(line)};
    }
    const std::size_t before = line.size();
    line.append(buf.data(), static_cast<std::size_t>(n));
    // Earlier passes found no newline, so only the new bytes are searched.
    const auto newline = line.find('\n', before);
    if (newline != std::string::npos) {
      line.resize(newline + 1);
      return {RequestLine::Outcome::Line, std::move(line)};
    }
    if (line.size() > max_length) {
      return {RequestLine::Outcome::Failed,
              fmt::format("request line longer than {} bytes", max_length)};
    }
  }
}

}  // namespace vindle::ipc
